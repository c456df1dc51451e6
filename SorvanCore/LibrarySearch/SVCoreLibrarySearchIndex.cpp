/*
 * Runs rebuilds and scored searches of the library on one serial queue, which alone touches the
 * installed snapshot and the result cache and so takes the place of a lock. A rebuild request
 * becomes a shared job that goes through startRebuild and continueRebuild, one piece per queue
 * task, until install swaps in the finished snapshot or the job ends without it. A search
 * normalises its text on the calling thread, then consults the cache and scores the snapshot on
 * the queue.
 */
#include "SorvanCore/LibrarySearch/SVCoreLibrarySearchIndex.hpp"

#include "Platform/Text/UnicodeText.hpp"
#include "SorvanCore/LibrarySearch/SVCoreSearchScoring.hpp"
#include "SorvanCore/LibrarySearch/SVCoreSearchText.hpp"

#include <exception>
#include <functional>

namespace sorvan {

using librarysearch::RebuildSnapshot;
using librarysearch::SVCoreRebuildSnapshotBuilder;

// State of one rebuild between its queue tasks. The tasks share it by shared_ptr, so the builder
// resumes where the previous piece stopped, and the callbacks hide which kind of future is
// waiting.
struct SVCoreLibrarySearchIndex::RebuildJob {
    SVCoreRebuildSnapshotBuilder builder;
    std::stop_token stop;
    /// Runs on the queue with the rebuild's result.
    std::function<void(bool)> finish;
    std::function<void(std::exception_ptr)> fail;
};

namespace {

// Keeps the order of the scored list and copies each entry, so a result set stays valid after a
// later rebuild replaces the snapshot.
template <typename Payload>
std::vector<Payload> payloads(const std::vector<librarysearch::Scored<Payload>>& list) {
    std::vector<Payload> out;
    out.reserve(list.size());
    for (const auto& scored : list) out.push_back(*scored.payload);
    return out;
}

}  // namespace

SVCoreLibrarySearchIndex::SVCoreLibrarySearchIndex() : SVCoreLibrarySearchIndex(CheckpointObserver{}) {}

SVCoreLibrarySearchIndex::SVCoreLibrarySearchIndex(CheckpointObserver observer)
    : observer_(std::move(observer)), queue_("com.tarv.sorvan.library-search-index") {}

SVCoreLibrarySearchIndex::~SVCoreLibrarySearchIndex() {
    // Unfinished rebuilds see this at their next checkpoint and end with
    // false; the queue then runs dry and is joined by its destructor.
    shutdown_.request_stop();
}

std::future<bool> SVCoreLibrarySearchIndex::rebuild(std::uint64_t revision, std::vector<SVCoreLibraryArtist> artists,
                                                    std::vector<SVCoreLibraryAlbum> albums,
                                                    std::vector<SVCoreLibraryTrack> tracks, std::stop_token stop) {
    // The promise is shared because std::function needs copyable callables and std::promise can
    // only be moved; both callbacks hold the same one.
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    auto job = std::make_shared<RebuildJob>(RebuildJob{
        SVCoreRebuildSnapshotBuilder(revision, std::move(artists), std::move(albums), std::move(tracks)),
        std::move(stop),
        [promise](bool installed) { promise->set_value(installed); },
        [promise](std::exception_ptr error) { promise->set_exception(std::move(error)); },
    });
    queue_.post([this, job] { startRebuild(job); });
    return future;
}

std::future<SVCoreLibrarySearchResultSet> SVCoreLibrarySearchIndex::rebuildAndSearch(
    std::string query, std::uint64_t revision, std::vector<SVCoreLibraryArtist> artists,
    std::vector<SVCoreLibraryAlbum> albums, std::vector<SVCoreLibraryTrack> tracks, std::stop_token stop) {
    auto promise = std::make_shared<std::promise<SVCoreLibrarySearchResultSet>>();
    auto future = promise->get_future();
    auto job = std::make_shared<RebuildJob>(RebuildJob{
        SVCoreRebuildSnapshotBuilder(revision, std::move(artists), std::move(albums), std::move(tracks)),
        stop,
        [this, promise, query = std::move(query), stop](bool) {
            // The rebuild's outcome is ignored, so a cancelled or overtaken rebuild is still
            // followed by a search of whatever is installed. This already runs on the queue, so it
            // relies on queue_.sync accepting a call from the queue's own task.
            try {
                promise->set_value(searchFromAnyThread(query, stop));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        },
        [promise](std::exception_ptr error) { promise->set_exception(std::move(error)); },
    });
    queue_.post([this, job] { startRebuild(job); });
    return future;
}

void SVCoreLibrarySearchIndex::startRebuild(const std::shared_ptr<RebuildJob>& job) {
    // Only equality short-circuits: a lower revision is still built and then
    // refused by the installation rule.
    if (job->builder.revision() == installed_.revision) {
        // The job's stop token is not consulted here, so even a cancelled request gives true. A
        // new index is at revision 0, so lists sent as revision 0 are dropped unread; use 1 or
        // higher for the first real library.
        job->finish(true);
        return;
    }
    continueRebuild(job);
}

void SVCoreLibrarySearchIndex::continueRebuild(const std::shared_ptr<RebuildJob>& job) {
    using Progress = SVCoreRebuildSnapshotBuilder::Progress;
    Progress progress = Progress::cancelled;
    try {
        // Either the caller's token or the index's own shutdown ends the build at its next
        // checkpoint.
        const std::stop_token shutdown = shutdown_.get_token();
        progress =
            job->builder.advance([&] { return job->stop.stop_requested() || shutdown.stop_requested(); }, observer_);
    } catch (...) {
        // Hands the failure to the waiting future instead of letting it escape into the queue. The
        // installed snapshot is untouched, since install runs only after a finished build.
        job->fail(std::current_exception());
        return;
    }
    switch (progress) {
        case Progress::yielded:
            // Behind whatever was queued meanwhile, so searches run between
            // the pieces of a long build.
            queue_.post([this, job] { continueRebuild(job); });
            return;
        case Progress::cancelled: job->finish(false); return;
        case Progress::finished: job->finish(install(job->builder.takeSnapshot())); return;
    }
}

// Equal revisions pass: if two builds of revision 4 are under way together, the second to finish
// replaces the first and also gives true. With revision 5 installed, a finished revision 4 is
// refused.
bool SVCoreLibrarySearchIndex::install(RebuildSnapshot snapshot) {
    // Another rebuild may have installed a higher revision while this one was
    // suspended; the installed revision never goes back.
    if (snapshot.revision < installed_.revision) return false;
    installed_ = std::move(snapshot);
    // Cached results were scored against the previous snapshot and would otherwise keep answering
    // for the new one. Both steps share one queue task, so no search runs between them.
    cache_.clear();
    return true;
}

SVCoreLibrarySearchResultSet SVCoreLibrarySearchIndex::search(std::string_view query, std::stop_token stop) {
    return searchFromAnyThread(query, stop);
}

SVCoreLibrarySearchResultSet SVCoreLibrarySearchIndex::searchFromAnyThread(std::string_view query,
                                                                           const std::stop_token& stop) {
    // Normalising reads no index state, so it runs on the caller's thread and
    // keeps a long query off the queue.
    std::string key = librarysearch::normalizeSearchText(query);
    std::string trimmed(nadrel::text::trimmingWhitespace(query));
    // Returns without entering the queue, so a blank query never waits behind a rebuild piece.
    if (key.empty()) return SVCoreLibrarySearchResultSet(std::move(trimmed));
    return queue_.sync([&] { return searchOnQueue(key, std::move(trimmed), stop); });
}

SVCoreLibrarySearchResultSet SVCoreLibrarySearchIndex::searchOnQueue(const std::string& key, std::string trimmedQuery,
                                                                     const std::stop_token& stop) {
    // The cache is consulted before the stop token, so a search that is already cancelled can
    // still get a complete answer.
    if (const auto* cached = cache_.find(key)) return *cached;
    const librarysearch::Query query(key);
    const auto artists = librarysearch::scoreArtists(installed_, query, stop);
    const auto albums = librarysearch::scoreAlbums(installed_, query, stop);
    const auto tracks = librarysearch::scoreTracks(installed_, query, stop);
    SVCoreLibrarySearchResultSet results(std::move(trimmedQuery));
    results.artists = payloads(artists);
    results.albums = payloads(albums);
    results.tracks = payloads(tracks);
    // A stopped search may hold partial lists, and storing them would serve the gaps to later
    // searches with the same key.
    if (!stop.stop_requested()) cache_.store(results, key);
    return results;
}

SVCoreLibrarySearchIndexDiagnostics SVCoreLibrarySearchIndex::diagnostics(std::string_view query) {
    std::string normalized = librarysearch::normalizeSearchText(query);
    // The three counts are read in one queue task, so they belong to the same snapshot.
    return queue_.sync([&] {
        return SVCoreLibrarySearchIndexDiagnostics{
            std::move(normalized),
            static_cast<std::int64_t>(installed_.artists.size()),
            static_cast<std::int64_t>(installed_.albums.size()),
            static_cast<std::int64_t>(installed_.tracks.size()),
        };
    });
}

std::uint64_t SVCoreLibrarySearchIndex::indexedRevision() {
    // Waits its turn on the queue; a rebuild may install a newer revision before the caller uses
    // the number.
    return queue_.sync([&] { return installed_.revision; });
}

std::vector<std::string> SVCoreLibrarySearchIndex::cachedQueries() {
    return queue_.sync([&] { return cache_.keys(); });
}

}  // namespace sorvan

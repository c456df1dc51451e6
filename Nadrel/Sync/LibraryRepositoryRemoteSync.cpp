// The remote catalogue sync of the library repository: pages of albums are
// staged under a new sync run, and only a complete run replaces the server's
// live catalogue, in one transaction of the database's commit.

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Library/LibraryRepository.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Nadrel/Sync/CatalogueSyncExclusion.hpp"
#include "Nadrel/Sync/LibrarySyncCancellation.hpp"
#include "Nadrel/Sync/MainThreadCall.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Memory/FreedMemory.hpp"
#include "Platform/Numeric/SaturatingArithmetic.hpp"

#include <chrono>
#include <unordered_set>

namespace nadrel {
namespace {

constexpr auto kPlaybackCriticalPagePause = std::chrono::milliseconds(250);

bool yieldsToPlayback(ResourcePriority priority) noexcept {
    return priority == ResourcePriority::nextAudio || priority == ResourcePriority::foregroundFreshness ||
           priority == ResourcePriority::userDownload;
}

// Drops what the run staged and gives the space back. Never throws: it runs
// on the way out of a failure, whose error is the one the caller must see;
// should it fail, the next sync's recovery drops the rows instead.
void abandonQuietly(LibraryDatabase& database, const std::string& runID) noexcept {
    try {
        database.abandonSyncRun(runID);
    } catch (const std::exception& error) {
        try {
            runtimeLog("sync", "generation=" + runID + " state=abandon-failed reason=" + error.what());
        } catch (...) {
            // Diagnostics never replace the run's own error.
        }
    } catch (...) {
        // As above, without a text to log.
    }
}

}  // namespace

ServerCapabilities LibraryRepository::commitRemoteSync(const NavidromeClient& client, const std::string& serverID,
                                                       ResourceScheduler& scheduler, ResourcePriority priority,
                                                       const std::shared_ptr<LibrarySyncCancellation>& cancellation,
                                                       const SyncProgressCallback& progress, MainExecutor& main,
                                                       std::stop_token stop) {
    const auto throwIfOwnerCancelled = [&] {
        if (cancellation && cancellation->cancelled()) throw CancellationError();
    };
    // Held to the end: the recovery below would otherwise empty the run of
    // a sync that is still staging.
    const CatalogueSyncExclusion exclusion(*database_, stop);

    scheduler.checkpoint(priority, stop);
    const ServerCapabilities capabilities = client.probeCapabilities(stop);

    database_->recoverInterruptedRuns();
    const std::string runID = database_->beginSyncRun(serverID);
    runtimeLog("sync", "generation=" + runID + " state=started");
    // Only the identifiers stay in memory; the albums go to staging.
    std::unordered_set<std::string> seen;
    std::size_t committedAlbums = 0;
    Clock::TimePoint commitStart{};
    try {
        throwIfOwnerCancelled();

        // A server that keeps sending, more albums or larger ones, would
        // otherwise fill the disk; the run ends here, and its staged rows go
        // with it (below).
        const auto endRun = [&](const std::string& reason, const SyncError& error) {
            runtimeLog("sync", "generation=" + runID + " state=failed reason=" + reason);
            throw error;
        };
        std::int64_t replyBytes = 0;
        const auto countReply = [&](std::int64_t bytes) {
            replyBytes = numeric::saturatingAdd(replyBytes, bytes);
            if (replyBytes > replyByteCeiling_)
                endRun("byte-ceiling replyBytes=" + std::to_string(replyBytes) +
                           " ceiling=" + std::to_string(replyByteCeiling_),
                       SyncError::tooManyReplyBytes(replyByteCeiling_));
        };

        scheduler.checkpoint(priority, stop);
        auto artistReply = client.artists(serverID, stop);
        countReply(artistReply.bytes);
        const std::vector<Artist> artists = std::move(artistReply.value);

        std::int64_t offset = 0;
        while (!stop.stop_requested()) {
            throwIfOwnerCancelled();
            if (scheduler.isPlaybackCritical() && yieldsToPlayback(priority)) {
                // An interrupted pause is no failure; the checkpoint below
                // reports the cancellation.
                clock_.sleepFor(kPlaybackCriticalPagePause, stop);
            }
            scheduler.checkpoint(priority, stop);

            auto [page, pageBytes, listed] = client.albumPage(offset, kRemoteSyncPageSize, serverID, stop);
            countReply(pageBytes);
            // Only an empty page ends the list: a short page may come from a
            // server that caps its page size below ours. The server's offsets
            // count the albums the client left out as unreadable, so a page
            // of nothing but those goes on to the next.
            if (listed == 0) break;
            // The client refuses a page longer than asked, so the offset stays
            // near the ceiling and the sum cannot overflow.
            const std::int64_t nextOffset = offset + listed;
            if (nextOffset > albumCeiling_)
                endRun("album-ceiling listed=" + std::to_string(nextOffset) +
                           " ceiling=" + std::to_string(albumCeiling_),
                       SyncError::tooManyAlbums(albumCeiling_));
            bool bringsNewAlbum = false;
            for (const auto& album : page) bringsNewAlbum = seen.insert(album.id).second || bringsNewAlbum;
            // A page of nothing new means the server ignores the offset; going
            // on would never end.
            if (!bringsNewAlbum && !page.empty()) throw SyncError::repeatedPage();
            // Repeated albums are staged too: the commit keeps each album's last
            // staged row, so an album that moved while the library was paged
            // comes in as the later page has it.
            database_->stagePage(page, offset == 0 ? artists : std::vector<Artist>{}, runID, nextOffset);

            const SyncProgress reached{static_cast<std::int64_t>(seen.size()), nextOffset};
            if (progress) callOnMainAndWait(main, [progress, reached] { progress(reached); }, stop);
            throwIfOwnerCancelled();
            offset = nextOffset;
        }
        if (stop.stop_requested()) throw CancellationError();

        commitStart = clock_.now();
        committedAlbums = database_->commitStagedCatalog(runID).size();
    } catch (...) {
        // However the run ends (a ceiling, a repeated page, a cancellation, a
        // dropped connection, a failed commit), what it staged goes now and
        // the database gives the space back, instead of keeping up to a
        // ceiling's worth on disk until the next sync.
        abandonQuietly(*database_, runID);
        throw;
    }
    if (isVerboseDiagnosticsEnabled()) {
        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - commitStart).count();
        runtimeLog("performance", "remote-sync-catalog-commit=" + std::to_string(milliseconds) +
                                      "ms albums=" + std::to_string(committedAlbums));
        runtimeLog("performance", "commit-peak-staged albums=" + std::to_string(seen.size()));
    }
    runtimeLog("sync", "generation=" + runID + " state=committed albums=" + std::to_string(seen.size()));
    // The committed catalogue went through memory whole (as payloads, then
    // as values); none of it is kept.
    memory::returnFreedMemoryToSystem();
    return capabilities;
}

}  // namespace nadrel

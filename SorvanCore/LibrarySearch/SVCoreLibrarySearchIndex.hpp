#pragma once

#include "Platform/Concurrency/SerialQueue.hpp"
#include "SorvanCore/LibrarySearch/SVCoreLibrarySearchEntries.hpp"
#include "SorvanCore/LibrarySearch/SVCoreLibrarySearchIndexDiagnostics.hpp"
#include "SorvanCore/LibrarySearch/SVCoreLibrarySearchResultSet.hpp"
#include "SorvanCore/LibrarySearch/SVCoreRebuildSnapshotBuilder.hpp"
#include "SorvanCore/LibrarySearch/SVCoreSearchResultCache.hpp"

#include <cstdint>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sorvan {

/// A prefix-indexed, scored search over the audio core's library model,
/// with result lists of at most 80 artists, 120 albums and 200 tracks and a
/// first-in-first-out cache of the last 24 queries.
///
/// An actor: its state lives on one serial queue, and every operation runs
/// there. A rebuild indexes its input aside in pieces (up to every 256th
/// artist or album and every 512th track) and posts the next piece behind
/// whatever is queued meanwhile, so searches keep answering from the
/// installed snapshot while it runs. Public methods are thread-safe.
/// Cancellation is the caller's std::stop_token; a cancelled operation is an
/// ordinary result, never an exception.
class SVCoreLibrarySearchIndex {
public:
    using CheckpointObserver = librarysearch::CheckpointObserver;

    /// An empty index at revision 0.
    SVCoreLibrarySearchIndex();
    /// The same, with an observer that hears every cancellation checkpoint
    /// of every rebuild on the index's queue (for measurements and tests).
    explicit SVCoreLibrarySearchIndex(CheckpointObserver observer);
    /// Stops unfinished rebuilds at their next checkpoint (their futures give
    /// false) and waits for the queue to drain.
    ~SVCoreLibrarySearchIndex();
    SVCoreLibrarySearchIndex(const SVCoreLibrarySearchIndex&) = delete;
    SVCoreLibrarySearchIndex& operator=(const SVCoreLibrarySearchIndex&) = delete;

    /// Indexes the lists as `revision` and installs them unless a higher
    /// revision was installed meanwhile. Gives true when `revision` is
    /// installed afterwards (at once, without work, when it already was) and
    /// false when the build was cancelled or overtaken; a false result
    /// changes nothing. Every installation empties the result cache. Only
    /// std::bad_alloc reaches the future as an exception.
    std::future<bool> rebuild(std::uint64_t revision, std::vector<SVCoreLibraryArtist> artists,
                              std::vector<SVCoreLibraryAlbum> albums, std::vector<SVCoreLibraryTrack> tracks,
                              std::stop_token stop = {});

    /// Scores the query against the installed snapshot, or answers from the
    /// cache. The result's query is the argument trimmed of white space. A
    /// query that normalises to nothing gives empty lists and touches no
    /// cache; a search stopped through `stop` returns what it found so far
    /// and is not cached. Blocks until the queue has run it.
    SVCoreLibrarySearchResultSet search(std::string_view query, std::stop_token stop = {});

    /// The normalised query and the installed entry counts; the cache is not
    /// touched.
    SVCoreLibrarySearchIndexDiagnostics diagnostics(std::string_view query);

    /// rebuild(), whatever it gives, then search() on what is installed then.
    std::future<SVCoreLibrarySearchResultSet> rebuildAndSearch(std::string query, std::uint64_t revision,
                                                               std::vector<SVCoreLibraryArtist> artists,
                                                               std::vector<SVCoreLibraryAlbum> albums,
                                                               std::vector<SVCoreLibraryTrack> tracks,
                                                               std::stop_token stop = {});

    /// The revision of the installed snapshot.
    std::uint64_t indexedRevision();
    /// The cached normalised queries, oldest stored first.
    std::vector<std::string> cachedQueries();

private:
    struct RebuildJob;

    void startRebuild(const std::shared_ptr<RebuildJob>& job);
    void continueRebuild(const std::shared_ptr<RebuildJob>& job);
    bool install(librarysearch::RebuildSnapshot snapshot);
    SVCoreLibrarySearchResultSet searchOnQueue(const std::string& key, std::string trimmedQuery,
                                               const std::stop_token& stop);
    SVCoreLibrarySearchResultSet searchFromAnyThread(std::string_view query, const std::stop_token& stop);

    const CheckpointObserver observer_;
    std::stop_source shutdown_;
    // Touched only on queue_.
    librarysearch::RebuildSnapshot installed_;
    librarysearch::SVCoreSearchResultCache cache_;
    // Last, so that it is joined before the state it works on goes away.
    nadrel::SerialQueue queue_;
};

}  // namespace sorvan

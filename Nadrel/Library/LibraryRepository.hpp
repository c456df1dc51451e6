#pragma once

#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"
#include "Nadrel/Library/LibraryTag.hpp"
#include "Nadrel/Library/ServerCapabilities.hpp"
#include "Nadrel/Scheduling/ResourcePriority.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Time/Date.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace nadrel {

class LibrarySyncCancellation;
class MainExecutor;
class ResourceScheduler;
struct NavidromeClient;

/// The library's compound operations on the index: clearing one server's
/// rows, and building the presentation the window shows (home, snapshot
/// indexes, tag lists from the library's own rules or from the tag-knowledge
/// store, recently played albums), timed phase by phase.
///
/// Keeps no state between operations besides its database, so every method
/// is safe to call from any thread; the database serialises the index work.
class LibraryRepository {
public:
    /// A remote sync's progress.
    struct SyncProgress {
        std::int64_t stagedAlbumCount = 0;
        std::int64_t currentOffset = 0;
        bool operator==(const SyncProgress&) const = default;
    };

    /// The one failure of a remote sync of its own.
    class SyncError final : public Error {
    public:
        enum class Case { repeatedPage, tooManyAlbums, tooManyReplyBytes };
        static SyncError repeatedPage() {
            return SyncError(Case::repeatedPage,
                             "The server repeated a library page; Nadrel kept the previous library intact.");
        }
        /// The server listed more albums than a sync takes.
        static SyncError tooManyAlbums(std::int64_t ceiling) {
            return SyncError(Case::tooManyAlbums, "The server listed more than " + std::to_string(ceiling) +
                                                      " albums; Nadrel kept the previous library intact.");
        }
        /// The server's replies passed what a sync takes in bytes.
        static SyncError tooManyReplyBytes(std::int64_t ceiling) {
            return SyncError(Case::tooManyReplyBytes, "The server sent more than " + std::to_string(ceiling) +
                                                          " bytes of library; Nadrel kept the previous library intact.");
        }
        Case kind() const noexcept { return kind_; }

    private:
        SyncError(Case kind, std::string description) : Error(std::move(description)), kind_(kind) {}
        Case kind_;
    };

    using SyncProgressCallback = std::function<void(const SyncProgress&)>;

    /// Albums asked for per page of a remote sync.
    static constexpr std::int64_t kRemoteSyncPageSize = 250;

    /// The most albums a remote sync takes from a server's list (repeats
    /// included). The largest real libraries hold on the order of 100,000
    /// albums; five times that still ends a server that invents albums for
    /// ever after 2,000 pages, with about 160 MB of staged rows (some 320
    /// bytes an album) instead of a data folder that grows without end.
    static constexpr std::int64_t kRemoteSyncAlbumCeiling = 500'000;

    /// The most reply bytes a remote sync takes from a server (the artist
    /// list and every album page), since the album ceiling bounds the count
    /// and not the size: a server that names its albums with 20,000 bytes
    /// each reaches 500,000 albums with some 10 GB staged. An album of a
    /// real album list with its OpenSubsonic fields (several artists and
    /// genres, release dates, labels, sort names) takes 1 to 2 KB of reply,
    /// so the largest real libraries, on the order of 100,000 albums, send up
    /// to some 200 MB; 512 MiB leaves more than twice that. Staged rows keep
    /// only the catalogue's fields, so a run stages less than it was sent.
    static constexpr std::int64_t kRemoteSyncReplyByteCeiling = 512LL * 1024 * 1024;

    /// Copies the server's whole catalogue into the index through a new
    /// staged sync run: the artists once, then the albums page by page
    /// (each page staged in a transaction of its own) until the server
    /// answers an empty page, and finally one commit that replaces the
    /// server's live catalogue. Returns the capabilities probed at the start.
    /// Only one remote sync runs on a database at a time; a second caller
    /// waits for the first to finish. `progress` runs on `main` after every
    /// staged page and the sync waits for it.
    ///
    /// An album listed on several pages (a library that changed while it
    /// was paged by offset) is taken once, as its last page has it; so is an
    /// artist listed twice.
    ///
    /// Throws CancellationError when `stop` is requested or `cancellation`
    /// is set, SyncError (repeatedPage) when a page brings no new album,
    /// SyncError (tooManyAlbums) when the list goes past the album ceiling
    /// and SyncError (tooManyReplyBytes) when the replies pass the byte
    /// ceiling, the client's NavidromeError, the database's errors. The
    /// live catalogue is untouched on every failure, and a run that fails
    /// once begun has its staged rows removed at once and their space given
    /// back. Defined with the sync coordinator
    /// (Nadrel/Sync/LibraryRepositoryRemoteSync.cpp).
    ServerCapabilities commitRemoteSync(const NavidromeClient& client, const std::string& serverID,
                                        ResourceScheduler& scheduler, ResourcePriority priority,
                                        const std::shared_ptr<LibrarySyncCancellation>& cancellation,
                                        const SyncProgressCallback& progress, MainExecutor& main,
                                        std::stop_token stop = {});

    /// `clock` supplies the wall-clock instants of the build timings and
    /// today's date for the home's daily window.
    /// `albumCeiling` and `replyByteCeiling` bound every remote sync
    /// (kRemoteSyncAlbumCeiling and kRemoteSyncReplyByteCeiling unless a
    /// test needs smaller ones).
    explicit LibraryRepository(std::shared_ptr<LibraryDatabase> database, Clock& clock = SteadyClock::shared(),
                               std::int64_t albumCeiling = kRemoteSyncAlbumCeiling,
                               std::int64_t replyByteCeiling = kRemoteSyncReplyByteCeiling);

    const std::shared_ptr<LibraryDatabase>& database() const noexcept { return database_; }

    /// Deletes the server's rows in one transaction. Never throws: a failure
    /// (the rows then stay as they were) is logged in the area "library".
    void clearServerIndex(const std::string& serverID) noexcept;

    /// Reads the server's (every server's, when absent) albums and artists and
    /// builds the snapshot. With `useKnowledge` each of the home's genre,
    /// decade and culture lists is replaced by the knowledge store's list of
    /// that kind when that list is not empty. Writes the "build ..." line in
    /// the area "presentation" always, and the "tags ..." line as its rules
    /// say. Throws the database's read errors and knowledgeTags' errors.
    LibraryPresentationSnapshot buildPresentation(const std::optional<std::string>& serverID,
                                                  std::int64_t catalogRevision, std::int64_t presentationRevision,
                                                  bool useKnowledge);

private:
    std::shared_ptr<LibraryDatabase> database_;
    Clock& clock_;
    const std::int64_t albumCeiling_;
    const std::int64_t replyByteCeiling_;
};

/// Whole milliseconds (truncated) from `lap` to `now`; then `lap` becomes `now`.
std::int64_t lapMilliseconds(Date& lap, Date now) noexcept;

/// 8 lower-case hex digits: the first 4 bytes of the SHA-256 of the tags'
/// keys, sorted by code point and joined with line feeds. Order-independent.
std::string knowledgeFingerprint(const std::vector<LibraryTag>& tags);

}  // namespace nadrel

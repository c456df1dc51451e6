#pragma once

#include "Platform/Sqlite/SqliteConnection.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace nadrel::sqlite {

/// Gives the space of deleted rows back to the file system, for a database
/// in WAL mode after a large delete (an abandoned or replaced bulk write).
///
/// A file made with full auto-vacuum gives its free pages back at every
/// commit by itself; a file made before is rebuilt once (VACUUM, which turns
/// auto-vacuum on) when the given share of it is free pages. Then the WAL is
/// checkpointed and truncated, whatever the rebuild did: the WAL otherwise
/// keeps its largest size for good.
///
/// A rebuild that failed (a full disk or temporary folder, a folder that
/// cannot be written) is not tried again until the file's size has changed,
/// or the free space of the file's or the temporary folder's file system has
/// grown by at least what the rebuild copies: failing again would cost as
/// much as the copy at every call. The memory of a failure lasts as long as
/// the object.
///
/// Must be called outside every transaction of the connection. Not
/// thread-safe: the owner serialises calls with its connection.
class SpaceReclaimer {
public:
    /// Bytes the calling process may still write on the file system that
    /// holds `folder`; none when unknown.
    using FreeSpaceProbe = std::function<std::optional<std::uintmax_t>(const std::filesystem::path& folder)>;

    enum class Rebuild {
        /// The file gives its pages back by itself, or too little is free.
        notNeeded,
        rebuilt,
        failed,
        /// Due, but it failed before and nothing has changed since.
        heldBack,
    };

    struct Report {
        Rebuild rebuild = Rebuild::notNeeded;
        /// Pages and free pages of the file before, pages after a rebuild.
        std::int64_t pages = 0;
        std::int64_t freePages = 0;
        std::int64_t pagesAfter = 0;
        /// Whole milliseconds the rebuild (or its failure) took.
        std::int64_t rebuildMilliseconds = 0;
        /// SQLite's message for a failed rebuild.
        std::string rebuildFailure;
        /// A reader on an older snapshot kept the checkpoint from finishing
        /// within the busy time-out; the WAL is then not truncated.
        bool checkpointBusy = false;
        /// SQLite's message when the checkpoint itself failed.
        std::string checkpointFailure;
    };

    /// `freePagePercent`: the share of free pages (0 to 100) at which a file
    /// without auto-vacuum is rebuilt. `freeSpace` defaults to the file
    /// system's figure for unprivileged writers.
    explicit SpaceReclaimer(int freePagePercent, FreeSpaceProbe freeSpace = {});

    /// Rebuilds when due, then checkpoints with TRUNCATE. Never throws.
    Report reclaim(Connection& db) noexcept;

    /// The folder SQLite's temporary files go to, chosen as SQLite's own
    /// file layer chooses it: SQLITE_TMPDIR, TMPDIR, /var/tmp, /usr/tmp,
    /// /tmp, then the working folder, the first that is a folder this
    /// process may write.
    static std::filesystem::path temporaryFolder();

private:
    struct FailedRebuild {
        std::uintmax_t fileBytes = 0;
        std::optional<std::uintmax_t> fileFolderFree;
        std::optional<std::uintmax_t> temporaryFolderFree;
        std::uintmax_t copiedBytes = 0;
    };

    FailedRebuild snapshot(const Connection& db, std::uintmax_t copiedBytes) const;
    bool changedSince(const FailedRebuild& failure, const FailedRebuild& now) const;
    void rebuild(Connection& db, Report& report);

    int freePagePercent_;
    FreeSpaceProbe freeSpace_;
    std::optional<FailedRebuild> failed_;
};

}  // namespace nadrel::sqlite

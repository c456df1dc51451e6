/*
 * Shrinks a database file after large deletes and empties its WAL. A call to reclaim first lets
 * rebuild weigh the share of free pages and run VACUUM if it is due, then checkpoints in a
 * separate try block, so that a failed rebuild does not stop it. A failed VACUUM leaves a snapshot
 * of file size and free space in failed_, which later calls compare with the present state before
 * they pay for another copy.
 */
#include "Platform/Sqlite/SpaceReclaimer.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace nadrel::sqlite {
namespace {

std::int64_t pragmaValue(Connection& db, std::string_view sql) {
    Statement statement = db.prepare(sql);
    return statement.step() ? statement.int64(0) : 0;
}

std::optional<std::uintmax_t> availableBytes(const std::filesystem::path& folder) {
    std::error_code error;
    const auto space = std::filesystem::space(folder, error);
    if (error) return std::nullopt;
    return space.available;
}

bool writableFolder(const char* candidate) {
    if (candidate == nullptr || *candidate == '\0') return false;
    std::error_code error;
    return std::filesystem::is_directory(candidate, error) && ::access(candidate, W_OK | X_OK) == 0;
}

}  // namespace

SpaceReclaimer::SpaceReclaimer(int freePagePercent, FreeSpaceProbe freeSpace)
    : freePagePercent_(freePagePercent), freeSpace_(freeSpace ? std::move(freeSpace) : FreeSpaceProbe(availableBytes)) {}

std::filesystem::path SpaceReclaimer::temporaryFolder() {
    const char* const candidates[] = {std::getenv("SQLITE_TMPDIR"), std::getenv("TMPDIR"), "/var/tmp", "/usr/tmp",
                                      "/tmp"};
    for (const char* candidate : candidates) {
        if (writableFolder(candidate)) return candidate;
    }
    return ".";
}

SpaceReclaimer::FailedRebuild SpaceReclaimer::snapshot(const Connection& db, std::uintmax_t copiedBytes) const {
    FailedRebuild facts;
    std::error_code error;
    facts.fileBytes = std::filesystem::file_size(db.path(), error);
    // An unreadable size is stored as 0, so a later call that can read a non-empty file sees a
    // change and tries again.
    if (error) facts.fileBytes = 0;
    facts.fileFolderFree = freeSpace_(db.path().has_parent_path() ? db.path().parent_path() : ".");
    facts.temporaryFolderFree = freeSpace_(temporaryFolder());
    facts.copiedBytes = copiedBytes;
    return facts;
}

bool SpaceReclaimer::changedSince(const FailedRebuild& failure, const FailedRebuild& now) const {
    if (now.fileBytes != failure.fileBytes) return true;
    // Free space moves a little all the time; only room for another copy
    // makes a second attempt worth its cost.
    const auto grewEnough = [&](const std::optional<std::uintmax_t>& then, const std::optional<std::uintmax_t>& current) {
        // An unknown figure on either side is not growth, and the >= test keeps the unsigned
        // subtraction from wrapping. If the failed copy needed 800 MB with 500 MB free, 1300 MB
        // must be free now.
        return then && current && *current >= *then && *current - *then >= failure.copiedBytes;
    };
    return grewEnough(failure.fileFolderFree, now.fileFolderFree) ||
           grewEnough(failure.temporaryFolderFree, now.temporaryFolderFree);
}

void SpaceReclaimer::rebuild(Connection& db, Report& report) {
    if (pragmaValue(db, "PRAGMA auto_vacuum;") != 0) return;
    report.pages = pragmaValue(db, "PRAGMA page_count;");
    report.freePages = pragmaValue(db, "PRAGMA freelist_count;");
    // With 1000 pages and a threshold of 25, 250 free pages give 25000 against 25000 and go on,
    // while 249 stop here. The test for no free pages matters at a threshold of 0, which would
    // otherwise rebuild every time.
    if (report.freePages <= 0 || report.freePages * 100 < report.pages * freePagePercent_) return;

    const auto pageBytes = static_cast<std::uintmax_t>(pragmaValue(db, "PRAGMA page_size;"));
    // Only pages in use are copied: 1000 pages with 250 free at 4096 bytes each make 3,072,000
    // bytes.
    const auto copiedBytes = static_cast<std::uintmax_t>(report.pages - report.freePages) * pageBytes;
    if (failed_ && !changedSince(*failed_, snapshot(db, copiedBytes))) {
        report.rebuild = Rebuild::heldBack;
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    try {
        // The rebuild writes the file anew through the WAL and commits it
        // as one transaction: a process killed half-way leaves the file as
        // it was. The setting only takes effect through the rebuild.
        db.execute("PRAGMA auto_vacuum=FULL;VACUUM;");
    } catch (const SqliteError& error) {
        report.rebuild = Rebuild::failed;
        report.rebuildFailure = error.message();
        report.rebuildMilliseconds = elapsed();
        failed_ = snapshot(db, copiedBytes);
        return;
    }
    failed_.reset();
    report.rebuild = Rebuild::rebuilt;
    report.rebuildMilliseconds = elapsed();
    report.pagesAfter = pragmaValue(db, "PRAGMA page_count;");
}

SpaceReclaimer::Report SpaceReclaimer::reclaim(Connection& db) noexcept {
    Report report;
    try {
        // The rebuild has to come before the checkpoint: in WAL mode the new pages land in the
        // WAL, and the checkpoint carries them into the file.
        rebuild(db, report);
    } catch (const std::exception& error) {
        // Reading the file's figures failed; the checkpoint below still runs.
        report.rebuild = Rebuild::failed;
        report.rebuildFailure = error.what();
    }
    try {
        // Waits up to the busy time-out for a reader on an older snapshot.
        Statement checkpoint = db.prepare("PRAGMA wal_checkpoint(TRUNCATE);");
        // A blocked checkpoint is not an SQLite error here: it still returns a row, with 1 in the
        // first column.
        if (checkpoint.step() && checkpoint.int64(0) != 0) report.checkpointBusy = true;
    } catch (const std::exception& error) {
        report.checkpointFailure = error.what();
    }
    return report;
}

}  // namespace nadrel::sqlite

#include "Platform/Sqlite/SpaceReclaimer.hpp"
#include "tests/Support/FileSizeLimit.hpp"
#include "tests/Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace nadrel::sqlite {
namespace {

using Rebuild = SpaceReclaimer::Rebuild;

std::int64_t single(Connection& db, std::string_view sql) {
    auto statement = db.prepare(sql);
    return statement.step() ? statement.int64(0) : -1;
}

std::uintmax_t sizeOrZero(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

std::filesystem::path walOf(const Connection& db) { return db.path().native() + "-wal"; }

// 1,000 rows of 5,000 bytes stay (some 8 MB); `deleted` more were written and
// deleted, their pages left free in a file without auto-vacuum.
void writeAndDelete(Connection& db, int deleted) {
    db.execute("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v TEXT NOT NULL);");
    db.execute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<" + std::to_string(1000 + deleted) +
               ") INSERT INTO t(v) SELECT printf('%d %.*c', x, 5000, 'x') FROM c;");
    db.execute("DELETE FROM t WHERE id>1000;");
}

std::int64_t liveRows(Connection& db) { return single(db, "SELECT COUNT(*) FROM t WHERE length(v) > 5000;"); }

std::string quickCheck(Connection& db) {
    auto statement = db.prepare("PRAGMA quick_check;");
    return statement.step() ? statement.text(0) : "<no row>";
}

TEST(SqliteSpaceReclaimerTest, RebuildsAFileWithoutAutoVacuumOnceAndAlwaysTruncatesTheLog) {
    const struct {
        const char* name;
        bool autoVacuum;
        int deleted;
        Rebuild expected;
    } rows[] = {
        {"a file without auto-vacuum, three quarters free", false, 3'000, Rebuild::rebuilt},
        {"a file without auto-vacuum, a tenth free", false, 100, Rebuild::notNeeded},
        {"a file with auto-vacuum", true, 3'000, Rebuild::notNeeded},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempFolder folder;
        Connection db(folder / "data.sqlite");
        db.execute(std::string(row.autoVacuum ? "PRAGMA auto_vacuum=FULL;" : "") + "PRAGMA journal_mode=WAL;");
        writeAndDelete(db, row.deleted);
        ASSERT_GT(sizeOrZero(walOf(db)), 0u);

        SpaceReclaimer reclaimer(25);
        const auto report = reclaimer.reclaim(db);
        EXPECT_EQ(report.rebuild, row.expected);
        EXPECT_TRUE(report.rebuildFailure.empty()) << report.rebuildFailure;
        EXPECT_FALSE(report.checkpointBusy);
        EXPECT_EQ(sizeOrZero(walOf(db)), 0u) << "the log is truncated";
        if (row.expected == Rebuild::rebuilt) {
            EXPECT_LT(report.pagesAfter, report.pages - report.freePages + 100);
            EXPECT_EQ(single(db, "PRAGMA auto_vacuum;"), 1) << "gives pages back by itself from now on";
        }
        if (row.autoVacuum || row.expected == Rebuild::rebuilt) {
            EXPECT_LT(sizeOrZero(db.path()), 10'000'000u) << "back to the live rows";
        }
        EXPECT_EQ(reclaimer.reclaim(db).rebuild, Rebuild::notNeeded) << "once";
        EXPECT_EQ(liveRows(db), 1000);
        EXPECT_EQ(quickCheck(db), "ok");
    }
}

// A rebuild that fails (here: no file may grow past 1 MB, as on a full disk)
// still leaves the log truncated and the content whole, and is tried again
// only once the file or the room for another copy changed.
TEST(SqliteSpaceReclaimerTest, AFailedRebuildTruncatesTheLogAndWaitsForTheFileOrTheFreeSpaceToChange) {
    struct Free {
        std::uintmax_t fileFolder = 50'000'000'000;
        std::uintmax_t temporaryFolder = 50'000'000'000;
    };
    const struct {
        const char* name;
        std::function<void(Connection&, Free&, std::uintmax_t copied)> change;
        Rebuild expected;
    } rows[] = {
        {"nothing changed", [](Connection&, Free&, std::uintmax_t) {}, Rebuild::heldBack},
        {"a little more free space everywhere",
         [](Connection&, Free& free, std::uintmax_t copied) {
             free.fileFolder += copied - 1;
             free.temporaryFolder += copied / 2;
         },
         Rebuild::heldBack},
        {"less free space", [](Connection&, Free& free, std::uintmax_t) { free.temporaryFolder -= 1'000'000; },
         Rebuild::heldBack},
        {"room for a copy beside the file", [](Connection&, Free& free, std::uintmax_t copied) { free.fileFolder += copied; },
         Rebuild::rebuilt},
        {"room for a copy in the temporary folder",
         [](Connection&, Free& free, std::uintmax_t copied) { free.temporaryFolder += copied; }, Rebuild::rebuilt},
        {"the file grew", [](Connection& db, Free&, std::uintmax_t) { writeAndDelete(db, 6'000); }, Rebuild::rebuilt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempFolder folder;
        Connection db(folder / "data.sqlite");
        db.execute("PRAGMA journal_mode=WAL;");
        writeAndDelete(db, 3'000);
        // Everything written so far is in the file, so only the rebuild
        // writes under the limit.
        db.execute("PRAGMA wal_checkpoint(TRUNCATE);");
        const std::uintmax_t copied =
            static_cast<std::uintmax_t>(single(db, "PRAGMA page_count;") - single(db, "PRAGMA freelist_count;")) *
            static_cast<std::uintmax_t>(single(db, "PRAGMA page_size;"));
        const auto fileBefore = sizeOrZero(db.path());

        Free free;
        SpaceReclaimer reclaimer(25, [&](const std::filesystem::path& where) -> std::optional<std::uintmax_t> {
            return where == folder.path() ? free.fileFolder : free.temporaryFolder;
        });
        SpaceReclaimer::Report failed;
        {
            testing::ScopedFileSizeLimit limit(1'000'000);
            failed = reclaimer.reclaim(db);
        }
        EXPECT_EQ(failed.rebuild, Rebuild::failed);
        EXPECT_FALSE(failed.rebuildFailure.empty());
        EXPECT_TRUE(failed.checkpointFailure.empty()) << failed.checkpointFailure;
        EXPECT_EQ(sizeOrZero(walOf(db)), 0u) << "the log is truncated whatever the rebuild did";
        EXPECT_EQ(sizeOrZero(db.path()), fileBefore);
        EXPECT_EQ(single(db, "PRAGMA auto_vacuum;"), 0);
        EXPECT_EQ(liveRows(db), 1000);
        EXPECT_EQ(quickCheck(db), "ok");

        row.change(db, free, copied);
        const auto next = reclaimer.reclaim(db);
        EXPECT_EQ(next.rebuild, row.expected);
        EXPECT_EQ(sizeOrZero(walOf(db)), 0u);
        EXPECT_EQ(single(db, "PRAGMA auto_vacuum;"), row.expected == Rebuild::rebuilt ? 1 : 0);
        EXPECT_EQ(liveRows(db), 1000);
        EXPECT_EQ(quickCheck(db), "ok");
    }
}

}  // namespace
}  // namespace nadrel::sqlite

#include "Platform/Sqlite/SqliteConnection.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace nadrel::sqlite {
namespace {

std::filesystem::path tempFile(const char* name) {
    auto path = std::filesystem::temp_directory_path() / (std::string("nadrel-sqlite-") + name + ".sqlite");
    std::filesystem::remove(path);
    return path;
}

TEST(SqliteConnectionTest, TransactionRollsBackAndRethrowsTheBodysError) {
    const auto path = tempFile("tx");
    Connection db(path);
    db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL);");
    db.transaction([&] { db.prepare("INSERT INTO t (id, name) VALUES (?1, ?2)").bindAll(1, "one").run(); });
    EXPECT_THROW(db.transaction([&] {
        db.prepare("INSERT INTO t (id, name) VALUES (?1, ?2)").bindAll(2, "two").run();
        throw std::logic_error("body failed");
    }),
                 std::logic_error);
    try {
        db.transaction([&] { db.prepare("INSERT INTO t (id, name) VALUES (1, 'dup')").run(); });
        FAIL() << "expected a constraint error";
    } catch (const SqliteError& error) {
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT);
        EXPECT_FALSE(error.isCorruption());
    }
    auto count = db.prepare("SELECT COUNT(*), MAX(name) FROM t");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.int64(0), 1);
    EXPECT_EQ(count.text(1), "one");
    std::filesystem::remove(path);
}

TEST(SqliteConnectionTest, BindsOptionalsAndReadsNulls) {
    Connection db(":memory:");
    db.execute("CREATE TABLE t (a TEXT, b REAL, c INTEGER);");
    db.prepare("INSERT INTO t VALUES (?1, ?2, ?3)")
        .bindAll(std::optional<std::string>{}, std::optional<double>{1.5}, std::optional<std::int64_t>{})
        .run();
    auto row = db.prepare("SELECT a, b, c FROM t");
    ASSERT_TRUE(row.step());
    EXPECT_FALSE(row.optionalText(0));
    EXPECT_EQ(row.optionalReal(1), 1.5);
    EXPECT_FALSE(row.optionalInt64(2));
    EXPECT_FALSE(row.step());
    EXPECT_THROW(db.prepare("SELECT nonsense FROM nowhere"), SqliteError);
}

TEST(SqliteConnectionTest, BorrowedBindingsStoreTheTextsAndEndWithTheCall) {
    Connection db(":memory:");
    db.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, weight REAL);");
    auto insert = db.prepare("INSERT INTO t (id, name, weight) VALUES (?1, ?2, ?3)");
    for (int id = 1; id <= 3; ++id)
        insert.runBorrowing(id, std::string("name-") + std::to_string(id) + std::string(40, 'x'),
                            id == 2 ? std::optional<double>{} : std::optional<double>{0.5});
    // A failed write leaves no binding behind: the next step sees NULLs,
    // never the texts of a call that has returned.
    EXPECT_THROW(insert.runBorrowing(1, std::string("duplicate"), 1.0), SqliteError);
    insert.reset();
    insert.run();
    auto rows = db.prepare("SELECT id, name, weight FROM t ORDER BY id");
    for (int id = 1; id <= 3; ++id) {
        ASSERT_TRUE(rows.step());
        EXPECT_EQ(rows.text(1), "name-" + std::to_string(id) + std::string(40, 'x'));
        EXPECT_EQ(rows.optionalReal(2), id == 2 ? std::optional<double>{} : std::optional<double>{0.5});
    }
    ASSERT_TRUE(rows.step());
    EXPECT_FALSE(rows.optionalText(1));
    EXPECT_FALSE(rows.step());
}

TEST(SqliteConnectionTest, ForeignFileReportsCorruption) {
    const auto path = tempFile("foreign");
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string(8192, 'z');
    }
    try {
        Connection db(path);
        db.execute("PRAGMA journal_mode=WAL;");
        FAIL() << "expected an error";
    } catch (const SqliteError& error) {
        EXPECT_TRUE(error.isCorruption()) << error.code();
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace nadrel::sqlite

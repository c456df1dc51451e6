/*
 * Owns an SQLite handle and turns failing result codes into SqliteError. The constructor switches
 * on extended result codes, so later calls return them and the primary code is cut out with a
 * mask. Statements made by prepare keep the raw handle, and transaction builds on execute.
 */
#include "Platform/Sqlite/SqliteConnection.hpp"

#include <sqlite3.h>

#include <utility>

namespace nadrel::sqlite {
namespace {

// The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 517 & 0xff = 5, which is
// SQLITE_BUSY.
[[noreturn]] void raise(sqlite3* db, int code) {
    throw SqliteError(code & 0xff, db ? sqlite3_extended_errcode(db) : code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

}  // namespace

Connection::Connection(const std::filesystem::path& path) : path_(path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still hands back a handle that holds the message, so the error is
        // built before the close. The destructor does not run after a throw from here, hence the
        // explicit close.
        SqliteError error(rc & 0xff, db_ ? sqlite3_extended_errcode(db_) : rc,
                          db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw error;
    }
    sqlite3_extended_result_codes(db_, 1);
}

Connection::~Connection() {
    // With close_v2, a handle that still has unfinalised statements lives on until the last of
    // them is finalised.
    if (db_) sqlite3_close_v2(db_);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

void Connection::execute(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string detail = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw SqliteError(rc & 0xff, sqlite3_extended_errcode(db_), detail);
    }
}

Statement Connection::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        raise(db_, rc);
    }
    return Statement(db_, statement);
}

void Connection::setBusyTimeout(int milliseconds) {
    if (int rc = sqlite3_busy_timeout(db_, milliseconds); rc != SQLITE_OK) raise(db_, rc);
}

std::int64_t Connection::lastInsertRowId() const noexcept { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const noexcept { return sqlite3_changes(db_); }

void Connection::transaction(const std::function<void()>& body) {
    // Takes the write lock before the body runs, so a busy database fails early. It stands outside
    // the try block: a nested call fails here and leaves the outer transaction open.
    execute("BEGIN IMMEDIATE;");
    try {
        body();
        execute("COMMIT;");
    } catch (...) {
        // "If certain kinds of errors occur within a transaction, the
        // transaction may or may not be rolled back automatically", so a
        // failing ROLLBACK here only means SQLite already did it.
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace nadrel::sqlite

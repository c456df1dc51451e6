/*
 * Wraps the life of one prepared statement: bind values, step or run, read columns, then reset
 * before binding again. Binding and stepping failures go through fail, which reads the message
 * from the connection, so that connection must still be open. Column reads do not throw
 * SqliteError and are meant for the row that step has just made ready.
 */
#include "Platform/Sqlite/SqliteStatement.hpp"

#include <sqlite3.h>

#include <utility>

namespace nadrel::sqlite {

Statement::~Statement() {
    if (statement_) sqlite3_finalize(statement_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (statement_) sqlite3_finalize(statement_);
        db_ = other.db_;
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

void Statement::fail(int code) const {
    throw SqliteError(code & 0xff, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

Statement& Statement::bindNull(int index) {
    if (int rc = sqlite3_bind_null(statement_, index); rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (int rc = sqlite3_bind_int64(statement_, index, value); rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    if (int rc = sqlite3_bind_double(statement_, index, value); rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    if (int rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        rc != SQLITE_OK)
        fail(rc);
    return *this;
}

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must stay alive and
// unchanged until the parameter is rebound or cleared. runBorrowing ensures this by clearing the
// bindings on both its normal and its throwing path.
Statement& Statement::bindBorrowed(int index, std::string_view text) {
    if (int rc = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        rc != SQLITE_OK)
        fail(rc);
    return *this;
}

Statement& Statement::bindBlob(int index, std::span<const std::uint8_t> bytes) {
    if (int rc = sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
        rc != SQLITE_OK)
        fail(rc);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(rc);
}

void Statement::run() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_DONE) return;
    // A row here means the SQL was a query or has a RETURNING clause; SQLite reported no error, so
    // the misuse code is supplied by hand.
    if (rc == SQLITE_ROW) throw SqliteError(SQLITE_MISUSE, SQLITE_MISUSE, "a write statement returned a row");
    fail(rc);
}

// The result is ignored because sqlite3_reset only repeats the error of the last step, which has
// been thrown already. Bound values survive a reset.
void Statement::reset() noexcept { sqlite3_reset(statement_); }
void Statement::clearBindings() noexcept { sqlite3_clear_bindings(statement_); }

int Statement::columnCount() const noexcept { return sqlite3_column_count(statement_); }
bool Statement::isNull(int column) const noexcept { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
std::int64_t Statement::int64(int column) const noexcept { return sqlite3_column_int64(statement_, column); }
double Statement::real(int column) const noexcept { return sqlite3_column_double(statement_, column); }

std::string Statement::text(int column) const {
    // The text is fetched before its size because this call may convert the value to UTF-8, and
    // the byte count must describe the converted form. Using the count also keeps embedded zero
    // bytes.
    const auto* data = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    if (!data) return {};
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> Statement::blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    // SQLite returns a null pointer for a zero-length blob too, so NULL and empty look alike here;
    // isNull tells them apart.
    if (!data || size <= 0) return {};
    return std::vector<std::uint8_t>(data, data + size);
}

std::optional<std::int64_t> Statement::optionalInt64(int column) const {
    // Without this test a NULL would read as 0, the same as a stored zero.
    if (isNull(column)) return std::nullopt;
    return int64(column);
}

std::optional<double> Statement::optionalReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return real(column);
}

std::optional<std::string> Statement::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

std::string Statement::sql() const {
    const char* text = sqlite3_sql(statement_);
    return text ? text : "";
}

}  // namespace nadrel::sqlite

#pragma once

#include "Platform/Errors/Error.hpp"

#include <string>

namespace nadrel::sqlite {

/// An SQLite call failed. Carries the primary and extended result codes and
/// SQLite's own message, so callers can tell a damaged file from a busy one.
class SqliteError final : public Error {
public:
    SqliteError(int code, int extendedCode, std::string message);

    int code() const noexcept { return code_; }
    int extendedCode() const noexcept { return extendedCode_; }
    /// SQLite's message for the failure (sqlite3_errmsg at the time).
    const std::string& message() const noexcept { return message_; }

    /// The file is not a database or is damaged (SQLITE_NOTADB, SQLITE_CORRUPT).
    bool isCorruption() const noexcept;
    /// Another connection holds a lock (SQLITE_BUSY, SQLITE_LOCKED): retryable.
    bool isBusy() const noexcept;

private:
    int code_;
    int extendedCode_;
    std::string message_;
};

}  // namespace nadrel::sqlite

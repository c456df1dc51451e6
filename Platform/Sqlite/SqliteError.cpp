/*
 * Sorts SQLite failures by primary result code, so the code passed in must already be masked.
 */
#include "Platform/Sqlite/SqliteError.hpp"

#include <sqlite3.h>

namespace nadrel::sqlite {

SqliteError::SqliteError(int code, int extendedCode, std::string message)
    : Error(message), code_(code), extendedCode_(extendedCode), message_(std::move(message)) {}

bool SqliteError::isCorruption() const noexcept { return code_ == SQLITE_NOTADB || code_ == SQLITE_CORRUPT; }
bool SqliteError::isBusy() const noexcept { return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED; }

}  // namespace nadrel::sqlite

#pragma once

#include "Nadrel/Library/LibraryDatabase.hpp"

#include <chrono>
#include <string>

// Helpers shared by the LibraryDatabase source files; not part of its interface.
namespace nadrel::librarydb {

inline double nowUnixSeconds() { return Date::now().unixSeconds(); }

/// Whole milliseconds since `start`, truncated.
inline long long elapsedMilliseconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

/// Steps a read, turning an SQLite failure into executeFailed, so that no
/// caller mistakes a failed step for the end of the rows.
bool stepRow(sqlite::Statement& statement);

std::vector<std::uint8_t> bytesOf(const std::string& text);

/// Runs `body` between "BEGIN IMMEDIATE;" and "COMMIT;" (executeFailed when
/// either fails); on any failure runs "ROLLBACK;", drops a failure of that,
/// and rethrows the first error.
void withinTransaction(LibraryDatabase::Operations& operations, const std::function<void()>& body);

}  // namespace nadrel::librarydb

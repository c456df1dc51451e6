#pragma once

#include "Platform/Sqlite/SqliteStatement.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace nadrel::sqlite {

/// One SQLite connection, opened read-write and create with the full-mutex
/// flag; closed by the destructor. Throws SqliteError from every operation
/// that fails.
class Connection {
public:
    /// Opens (creating if needed) the file; a failure closes the handle and
    /// throws SqliteError with SQLite's code and message.
    explicit Connection(const std::filesystem::path& path);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    /// Runs one or more statements without parameters (schema, pragmas).
    void execute(std::string_view sql);
    Statement prepare(std::string_view sql);
    void setBusyTimeout(int milliseconds);

    std::int64_t lastInsertRowId() const noexcept;
    int changes() const noexcept;

    /// Runs `body` between "BEGIN IMMEDIATE;" and "COMMIT;"; on any exception
    /// rolls back and rethrows it unchanged.
    void transaction(const std::function<void()>& body);

private:
    sqlite3* db_ = nullptr;
    std::filesystem::path path_;
};

}  // namespace nadrel::sqlite

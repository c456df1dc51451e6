#pragma once

#include "Platform/Sqlite/SqliteError.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace nadrel::sqlite {

/// A prepared statement; finalised by the destructor on every path.
/// Parameters are bound by position starting at 1; texts and blobs are copied
/// at bind time. Columns are read by index starting at 0.
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* statement) noexcept : db_(db), statement_(statement) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bindNull(int index);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bindBlob(int index, std::span<const std::uint8_t> bytes);
    template <typename T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bindNull(index);
    }

    /// Binds each argument to positions 1, 2, ... in order.
    template <typename... Args>
    Statement& bindAll(const Args&... args) {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    /// Runs a write once with the arguments bound to positions 1, 2, ... in
    /// order, texts without a copy, and clears the bindings before it
    /// returns, so nothing borrowed outlives the call. For writes repeated
    /// over many rows, where copying every text costs as much as the write.
    template <typename... Args>
    void runBorrowing(const Args&... args) {
        reset();
        int index = 0;
        try {
            (bindBorrowed(++index, args), ...);
            run();
        } catch (...) {
            clearBindings();
            throw;
        }
        clearBindings();
    }

    /// Advances; true when a row is ready, false when done.
    /// Throws SqliteError on any other result.
    bool step();
    /// Runs a write: one step that must end with SQLITE_DONE.
    void run();
    void reset() noexcept;
    void clearBindings() noexcept;

    int columnCount() const noexcept;
    bool isNull(int column) const noexcept;
    std::int64_t int64(int column) const noexcept;
    double real(int column) const noexcept;
    std::string text(int column) const;
    std::vector<std::uint8_t> blob(int column) const;
    std::optional<std::int64_t> optionalInt64(int column) const;
    std::optional<double> optionalReal(int column) const;
    std::optional<std::string> optionalText(int column) const;

    /// The SQL text as prepared, for diagnostics.
    std::string sql() const;

private:
    [[noreturn]] void fail(int code) const;

    Statement& bindBorrowed(int index, std::string_view text);
    Statement& bindBorrowed(int index, const std::string& text) { return bindBorrowed(index, std::string_view(text)); }
    Statement& bindBorrowed(int index, const char* text) { return bindBorrowed(index, std::string_view(text)); }
    template <typename T>
    Statement& bindBorrowed(int index, const std::optional<T>& value) {
        return value ? bindBorrowed(index, *value) : bindNull(index);
    }
    template <typename T>
    Statement& bindBorrowed(int index, const T& value) {
        return bind(index, value);
    }

    sqlite3* db_;
    sqlite3_stmt* statement_;
};

}  // namespace nadrel::sqlite

#pragma once

#include "MusicKnowledgeCore/KnowledgeEntityRef.hpp"
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteError.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Sqlite/SqliteConnection.hpp"

#include <string>
#include <string_view>
#include <utility>

// Helpers shared by the knowledge store's source files; not part of its interface.
namespace nadrel::knowledge::storesupport {

/// Seconds since 1970-01-01 UTC with fractions, from the system clock.
double nowSeconds();

/// One diagnostic line under the area "knowledge".
void log(std::string_view message) noexcept;

/// The entity-tag row identifier: the stable identifier of
/// "entity-tag:<generation>:<kind>:<entity>:<tag>" with type other, version 1.
Uuid entityTagRowID(const Uuid& generationID, const KnowledgeEntityRef& entity, const Uuid& tagID);

/// Prepares one statement and binds `values` to parameters 1, 2, ... after
/// clearing all bindings.
template <typename... Values>
sqlite::Statement prepare(sqlite::Connection& db, std::string_view sql, const Values&... values) {
    sqlite::Statement statement = db.prepare(sql);
    statement.clearBindings();
    statement.bindAll(values...);
    return statement;
}

/// Runs `body`, turning SQLite's failures into the store's `sqlite` error with
/// SQLite's message.
template <typename Body>
auto translatingSqliteErrors(Body&& body) -> decltype(body()) {
    try {
        return std::forward<Body>(body)();
    } catch (const sqlite::SqliteError& error) {
        throw MusicKnowledgeSQLiteError::sqlite(error.message());
    }
}

}  // namespace nadrel::knowledge::storesupport

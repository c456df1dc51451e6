/*
 * Builds the sample data and the fixture that library database tests share. A test fills albums
 * and artists with the make functions, pushes them through a whole sync run with commitCatalog,
 * then checks the result through the database's own reads or through countRows, which looks at the
 * file from a separate connection. The fixture supplies in-memory settings, a log capture and a
 * temporary folder, each new for every test.
 */
#pragma once

#include "tests/Support/TempFolder.hpp"

#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"
#include "Platform/Sqlite/SqliteConnection.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace nadrel::testing {


// The artist id is derived from the name: "Coltrane" gives "ar-Coltrane". It matches an artist
// from makeArtist only if the test passes that same id there.
inline Album makeAlbum(const std::string& serverID, const std::string& id, const std::string& title,
                       const std::string& artistName, std::optional<std::int64_t> year = std::nullopt) {
    Album album;
    album.serverID = serverID;
    album.id = id;
    album.title = title;
    album.artistName = artistName;
    album.artistID = "ar-" + artistName;
    album.year = year;
    album.genres = {"Rock", "Pop"};
    album.songCount = 10;
    album.duration = 2400.5;
    album.updatedAt = Date::fromUnixSeconds(1700000000.25);
    album.sourceFormat = AudioFormatFacts{"flac", 96000, 24, 2};
    return album;
}

inline Artist makeArtist(const std::string& serverID, const std::string& id, const std::string& name,
                         std::optional<std::string> sortName = std::nullopt) {
    Artist artist;
    artist.serverID = serverID;
    artist.id = id;
    artist.name = name;
    artist.sortName = std::move(sortName);
    artist.albumCount = 3;
    return artist;
}

/// Counts rows of `sql` through a second connection to the file.
inline std::int64_t countRows(const std::filesystem::path& file, const std::string& sql) {
    sqlite::Connection db(file);
    auto statement = db.prepare(sql);
    // Returns the first column of the first row, so a query may select a stored number as well as
    // a COUNT. With no row the result is -1, which no COUNT can yield.
    return statement.step() ? statement.int64(0) : -1;
}

/// Tests never touch the user's settings file; verbose diagnostics stay off
/// unless a test turns them on.
class LibraryDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { setDefaultSettings(settings_); }

    std::shared_ptr<MemorySettings> settings_ = std::make_shared<MemorySettings>();
    log::ScopedCapture quietLog_;
    TempFolder folder_;
};

/// Stages one page and commits it as a run of `server`.
inline std::vector<Album> commitCatalog(LibraryDatabase& db, const std::string& server,
                                        const std::vector<Album>& albums, const std::vector<Artist>& artists) {
    // The run from beginSyncRun ties the steps together: the page is staged under it, and the
    // commit takes that same run.
    const auto run = db.beginSyncRun(server);
    db.stagePage(albums, artists, run, 1);
    return db.commitStagedCatalog(run);
}

/// Ids of albums in order.
inline std::vector<std::string> idsOf(const std::vector<Album>& albums) {
    std::vector<std::string> ids;
    for (const auto& album : albums) ids.push_back(album.id);
    return ids;
}

inline std::vector<std::string> idsOf(const std::vector<Artist>& artists) {
    std::vector<std::string> ids;
    for (const auto& artist : artists) ids.push_back(artist.id);
    return ids;
}

}  // namespace nadrel::testing

#pragma once

// A local library as an earlier run of the program leaves it: one saved
// server's identity in the settings file and its catalogue in the index.
// For the window tests of the program and the start-up benchmark.

#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Nadrel/Library/NadrelServer.hpp"
#include "Nadrel/Sync/LibrarySyncCoordinator.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Settings/SqliteSettingsStore.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace nadrel::testing {

/// Writes `albums` albums (and a fifth as many artists) of one saved server
/// under the data and config folders the program reads ($XDG_DATA_HOME and
/// $XDG_CONFIG_HOME); returns the number of albums written.
inline int writeWindowTestLibrary(const std::filesystem::path& dataFolder, const std::filesystem::path& configFolder,
                          int albums) {
    const std::string server = "https://music.example.test";
    std::vector<Album> catalogue;
    std::vector<Artist> artists;
    const int artistCount = std::max(1, albums / 5);
    for (int i = 0; i < artistCount; ++i) {
        Artist artist;
        artist.serverID = server;
        artist.id = "ar-" + std::to_string(i);
        artist.name = "Artist " + std::to_string(i);
        artist.albumCount = 5;
        artists.push_back(std::move(artist));
    }
    static const std::vector<std::string> genres{"Rock", "Jazz", "Pop", "Classical", "Electronic", "Folk"};
    for (int i = 0; i < albums; ++i) {
        Album album;
        album.serverID = server;
        album.id = "al-" + std::to_string(i);
        album.title = "Album " + std::to_string(i);
        album.artistID = "ar-" + std::to_string(i % artistCount);
        album.artistName = "Artist " + std::to_string(i % artistCount);
        album.year = 1960 + i % 60;
        album.genres = {genres[static_cast<std::size_t>(i) % genres.size()]};
        album.songCount = 10;
        album.duration = 2400;
        album.coverArtID = "cover-" + std::to_string(i);
        album.updatedAt = Date::fromUnixSeconds(1'700'000'000.0 + i);
        catalogue.push_back(std::move(album));
    }
    {
        LibraryDatabase database(dataFolder / "Nadrel");
        const auto run = database.beginSyncRun(server);
        database.stagePage(catalogue, artists, run, 1);
        database.commitStagedCatalog(run);
    }
    NadrelServer identity;
    identity.id = server;
    identity.baseURL = server;
    identity.username = "listener";
    identity.displayName = "Music";
    const auto text = json::dump(json::encode(identity));
    SqliteSettingsStore settings(configFolder / "nadrel" / "settings.sqlite");
    settings.set(LibrarySyncCoordinator::kActiveServerIdentityKey, std::vector<std::uint8_t>(text.begin(), text.end()));
    return albums;
}

}  // namespace nadrel::testing

#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Time/Date.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// "manifest.json" of a committed album folder. Written with "albumID",
/// "tracks", "trackByteCounts" and "committedAt" always and "album",
/// "trackList", "artworkFilename" only when present; "trackByteCounts" may
/// be absent when read.
struct OfflineAlbumManifest {
    std::string albumID;
    std::map<std::string, std::string> tracks;  // track id -> file name in the album folder
    std::map<std::string, std::int64_t> trackByteCounts;
    Date committedAt;
    std::optional<Album> album;
    std::optional<std::vector<Track>> trackList;
    std::optional<std::string> artworkFilename;

    bool operator==(const OfflineAlbumManifest&) const = default;

    /// (folder)/"manifest.json", or none when it cannot be read or decoded.
    static std::optional<OfflineAlbumManifest> read(const std::filesystem::path& folder);
};

void to_json(json::Json& out, const OfflineAlbumManifest& value);
void from_json(const json::Json& in, OfflineAlbumManifest& value);

}  // namespace nadrel

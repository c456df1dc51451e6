#include "Nadrel/Offline/OfflineAlbumManifest.hpp"

#include "Platform/Files/AtomicFile.hpp"

namespace nadrel {

void to_json(json::Json& out, const OfflineAlbumManifest& value) {
    out = json::Json::object();
    json::put(out, "albumID", value.albumID);
    json::put(out, "tracks", value.tracks);
    json::put(out, "trackByteCounts", value.trackByteCounts);
    json::put(out, "committedAt", value.committedAt);
    json::putOptional(out, "album", value.album);
    json::putOptional(out, "trackList", value.trackList);
    json::putOptional(out, "artworkFilename", value.artworkFilename);
}

void from_json(const json::Json& in, OfflineAlbumManifest& value) {
    value.albumID = json::required<std::string>(in, "albumID");
    value.tracks = json::required<std::map<std::string, std::string>>(in, "tracks");
    value.trackByteCounts =
        json::optional<std::map<std::string, std::int64_t>>(in, "trackByteCounts").value_or(std::map<std::string, std::int64_t>{});
    value.committedAt = json::required<Date>(in, "committedAt");
    value.album = json::optional<Album>(in, "album");
    value.trackList = json::optional<std::vector<Track>>(in, "trackList");
    value.artworkFilename = json::optional<std::string>(in, "artworkFilename");
}

std::optional<OfflineAlbumManifest> OfflineAlbumManifest::read(const std::filesystem::path& folder) {
    const auto text = files::readFile(folder / "manifest.json");
    if (!text) return std::nullopt;
    try {
        return json::decode<OfflineAlbumManifest>(json::parse(*text), "manifest.json");
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace nadrel

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/AudioFormatFacts.hpp"
#include "Nadrel/Library/NadrelServer.hpp"
#include "Nadrel/Library/Track.hpp"

// JSON forms of the catalogue values: field names as keys, absent optionals
// left out, a missing required key or a wrong type refuses the whole value.
namespace nadrel {

using json::Json;

void to_json(Json& out, const AudioFormatFacts& v) {
    out = Json::object();
    json::putOptional(out, "codec", v.codec);
    json::putOptional(out, "sampleRate", v.sampleRate);
    json::putOptional(out, "bitDepth", v.bitDepth);
    json::putOptional(out, "channels", v.channels);
}

void from_json(const Json& in, AudioFormatFacts& v) {
    v.codec = json::optional<std::string>(in, "codec");
    v.sampleRate = json::optional<std::int64_t>(in, "sampleRate");
    v.bitDepth = json::optional<std::int64_t>(in, "bitDepth");
    v.channels = json::optional<std::int64_t>(in, "channels");
}

void to_json(Json& out, const NadrelServer& v) {
    out = Json::object();
    json::put(out, "id", v.id);
    json::put(out, "baseURL", v.baseURL);
    json::put(out, "username", v.username);
    json::put(out, "displayName", v.displayName);
    json::putOptional(out, "publicBaseURL", v.publicBaseURL);
}

void from_json(const Json& in, NadrelServer& v) {
    v.id = json::required<std::string>(in, "id");
    v.baseURL = json::required<std::string>(in, "baseURL");
    v.username = json::required<std::string>(in, "username");
    v.displayName = json::required<std::string>(in, "displayName");
    v.publicBaseURL = json::optional<std::string>(in, "publicBaseURL");
}

void to_json(Json& out, const Artist& v) {
    out = Json::object();
    json::put(out, "id", v.id);
    json::put(out, "serverID", v.serverID);
    json::put(out, "name", v.name);
    json::putOptional(out, "sortName", v.sortName);
    json::putOptional(out, "coverArtID", v.coverArtID);
    json::put(out, "albumCount", v.albumCount);
}

void from_json(const Json& in, Artist& v) {
    v.id = json::required<std::string>(in, "id");
    v.serverID = json::required<std::string>(in, "serverID");
    v.name = json::required<std::string>(in, "name");
    v.sortName = json::optional<std::string>(in, "sortName");
    v.coverArtID = json::optional<std::string>(in, "coverArtID");
    v.albumCount = json::required<std::int64_t>(in, "albumCount");
}

void to_json(Json& out, const Album& v) {
    out = Json::object();
    json::put(out, "id", v.id);
    json::put(out, "serverID", v.serverID);
    json::put(out, "title", v.title);
    json::putOptional(out, "artistID", v.artistID);
    json::put(out, "artistName", v.artistName);
    json::putOptional(out, "year", v.year);
    json::put(out, "genres", v.genres);
    json::putOptional(out, "coverArtID", v.coverArtID);
    json::put(out, "songCount", v.songCount);
    json::putOptional(out, "duration", v.duration);
    json::putOptional(out, "updatedAt", v.updatedAt);
    json::putOptional(out, "offlineManifestID", v.offlineManifestID);
    json::putOptional(out, "sourceFormat", v.sourceFormat);
}

void from_json(const Json& in, Album& v) {
    v.id = json::required<std::string>(in, "id");
    v.serverID = json::required<std::string>(in, "serverID");
    v.title = json::required<std::string>(in, "title");
    v.artistID = json::optional<std::string>(in, "artistID");
    v.artistName = json::required<std::string>(in, "artistName");
    v.year = json::optional<std::int64_t>(in, "year");
    v.genres = json::required<std::vector<std::string>>(in, "genres");
    v.coverArtID = json::optional<std::string>(in, "coverArtID");
    v.songCount = json::required<std::int64_t>(in, "songCount");
    v.duration = json::optional<double>(in, "duration");
    v.updatedAt = json::optional<Date>(in, "updatedAt");
    v.offlineManifestID = json::optional<std::string>(in, "offlineManifestID");
    v.sourceFormat = json::optional<AudioFormatFacts>(in, "sourceFormat");
}

void to_json(Json& out, const Track& v) {
    out = Json::object();
    json::put(out, "id", v.id);
    json::put(out, "albumID", v.albumID);
    json::put(out, "serverID", v.serverID);
    json::put(out, "title", v.title);
    json::put(out, "discNumber", v.discNumber);
    json::put(out, "trackNumber", v.trackNumber);
    json::putOptional(out, "duration", v.duration);
    json::putOptional(out, "sourceFormat", v.sourceFormat);
    json::putOptional(out, "byteSize", v.byteSize);
}

void from_json(const Json& in, Track& v) {
    v.id = json::required<std::string>(in, "id");
    v.albumID = json::required<std::string>(in, "albumID");
    v.serverID = json::required<std::string>(in, "serverID");
    v.title = json::required<std::string>(in, "title");
    v.discNumber = json::required<std::int64_t>(in, "discNumber");
    v.trackNumber = json::required<std::int64_t>(in, "trackNumber");
    v.duration = json::optional<double>(in, "duration");
    v.sourceFormat = json::optional<AudioFormatFacts>(in, "sourceFormat");
    v.byteSize = json::optional<std::int64_t>(in, "byteSize");
}

}  // namespace nadrel

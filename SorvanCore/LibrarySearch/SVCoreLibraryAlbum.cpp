/*
 * Converts an album to and from a JSON object, with its tracks nested as an array that relies on
 * the track type's own conversion.
 */
#include "SorvanCore/LibrarySearch/SVCoreLibraryAlbum.hpp"

namespace sorvan {

namespace json = nadrel::json;

void to_json(json::Json& out, const SVCoreLibraryAlbum& v) {
    out = json::Json::object();
    json::put(out, "id", v.id);
    json::put(out, "title", v.title);
    json::put(out, "artist", v.artist);
    json::put(out, "genre", v.genre);
    json::put(out, "year", v.year);
    json::put(out, "tracks", v.tracks);
}

// Members are filled in order with the tracks last, so a throw on a bad track leaves the album's
// other members already replaced.
void from_json(const json::Json& in, SVCoreLibraryAlbum& v) {
    v.id = json::required<std::string>(in, "id");
    v.title = json::required<std::string>(in, "title");
    v.artist = json::required<std::string>(in, "artist");
    v.genre = json::required<std::string>(in, "genre");
    v.year = json::required<std::int64_t>(in, "year");
    v.tracks = json::required<std::vector<SVCoreLibraryTrack>>(in, "tracks");
}

}  // namespace sorvan

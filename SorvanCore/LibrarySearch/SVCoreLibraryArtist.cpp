/*
 * Converts an artist to and from a JSON object, nesting its albums and, through them, their
 * tracks.
 */
#include "SorvanCore/LibrarySearch/SVCoreLibraryArtist.hpp"

namespace sorvan {

namespace json = nadrel::json;

void to_json(json::Json& out, const SVCoreLibraryArtist& v) {
    out = json::Json::object();
    json::put(out, "id", v.id);
    json::put(out, "name", v.name);
    json::put(out, "normalizedName", v.normalizedName);
    json::put(out, "albums", v.albums);
}

void from_json(const json::Json& in, SVCoreLibraryArtist& v) {
    v.id = json::required<std::string>(in, "id");
    v.name = json::required<std::string>(in, "name");
    // Taken from the input as it stands and not derived from the name, so the two can disagree.
    v.normalizedName = json::required<std::string>(in, "normalizedName");
    v.albums = json::required<std::vector<SVCoreLibraryAlbum>>(in, "albums");
}

}  // namespace sorvan

/*
 * Converts a library track to and from JSON and tests whether its file extension is among the
 * supported ones. The two JSON functions share one set of keys, so a key renamed in one must be
 * renamed in the other. Loading refuses a url that does not split as an address, while the
 * availability test accepts any text, because a track built in code never passed that check.
 */
#include "SorvanCore/LibrarySearch/SVCoreLibraryTrack.hpp"

#include "Platform/Text/UnicodeText.hpp"
#include "Platform/Url/Url.hpp"

namespace sorvan {

namespace json = nadrel::json;

std::string urlPathExtension(std::string_view url) {
    std::string path;
    if (const auto parts = nadrel::url::split(url)) {
        path = parts->path;
    } else {
        // A value built in code may hold any text; read it as a bare path.
        path = std::string(url.substr(0, url.find_first_of("?#")));
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
    // Decoding waits until the segment is cut out, so an escaped slash (%2F) stays part of the
    // name instead of splitting the path. "a%2Eflac" becomes "a.flac" and gives "flac"; if
    // decoding fails, the raw segment is used.
    if (auto decoded = nadrel::url::percentDecode(segment)) segment = std::move(*decoded);
    const auto dot = segment.rfind('.');
    // The last dot counts, so "a.tar.gz" gives "gz", and "a." gives an empty extension.
    if (dot == std::string::npos || dot == 0) return {};
    return segment.substr(dot + 1);
}

SVCoreTrackAvailability SVCoreLibraryTrack::availability(const std::set<std::string>& supportedExtensions) const {
    // Only the URL side is lower-cased and the lookup is exact, so "A.FLAC" is found through a
    // member "flac" but not through "FLAC".
    const std::string extension = nadrel::text::lowercased(urlPathExtension(url));
    return supportedExtensions.contains(extension) ? SVCoreTrackAvailability::available
                                                   : SVCoreTrackAvailability::unavailable;
}

std::string decodeAbsoluteURL(const json::Json& object, const char* key) {
    std::string text = json::required<std::string>(object, key);
    if (!nadrel::url::split(text)) throw json::DecodingError(std::string(key) + " is not an absolute address");
    return text;
}

void to_json(json::Json& out, const SVCoreLibraryTrack& v) {
    out = json::Json::object();
    json::put(out, "id", v.id);
    json::put(out, "url", v.url);
    json::put(out, "title", v.title);
    json::put(out, "artist", v.artist);
    json::put(out, "album", v.album);
    json::put(out, "albumArtist", v.albumArtist);
    json::put(out, "genre", v.genre);
    json::put(out, "year", v.year);
    json::put(out, "trackNumber", v.trackNumber);
    json::put(out, "discNumber", v.discNumber);
    json::put(out, "duration", v.duration);
    json::putOptional(out, "addedDate", v.addedDate);
    // The key is left out when there is no value, which from_json reads back as unset.
    if (v.technicalInfo) out["technicalInfo"] = *v.technicalInfo;
}

void from_json(const json::Json& in, SVCoreLibraryTrack& v) {
    // Fields are assigned one by one, so when a later key throws, v already holds the earlier
    // ones.
    v.id = json::required<std::string>(in, "id");
    v.url = decodeAbsoluteURL(in, "url");
    v.title = json::required<std::string>(in, "title");
    v.artist = json::required<std::string>(in, "artist");
    v.album = json::required<std::string>(in, "album");
    v.albumArtist = json::required<std::string>(in, "albumArtist");
    v.genre = json::required<std::string>(in, "genre");
    v.year = json::required<std::int64_t>(in, "year");
    v.trackNumber = json::required<std::int64_t>(in, "trackNumber");
    v.discNumber = json::required<std::int64_t>(in, "discNumber");
    v.duration = json::required<double>(in, "duration");
    v.addedDate = json::optional<nadrel::Date>(in, "addedDate");
    v.technicalInfo = json::optional<SVCoreAudioTechnicalInfo>(in, "technicalInfo");
}

}  // namespace sorvan

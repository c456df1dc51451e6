#include "Nadrel/Server/SubsonicWireTypes.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace nadrel {

using json::Json;

namespace {

/// An optional key read with a decoder of ours: missing or null gives none.
template <typename F>
auto optionalWith(const Json& object, const char* key, F decodeValue)
    -> std::optional<decltype(decodeValue(std::declval<const Json&>()))> {
    if (!object.is_object()) throw json::DecodingError(std::string("expected an object holding \"") + key + "\"");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return decodeValue(*it);
}

template <typename F>
auto listOf(F decodeElement) {
    return [decodeElement](const Json& value) {
        if (!value.is_array()) throw json::DecodingError("expected an array");
        std::vector<decltype(decodeElement(std::declval<const Json&>()))> out;
        out.reserve(value.size());
        for (const auto& element : value) out.push_back(decodeElement(element));
        return out;
    };
}

void requireObject(const Json& value, const char* what) {
    if (!value.is_object()) throw json::DecodingError(std::string(what) + " is not an object");
}

/// What values an entity's number may hold besides its type's.
enum class Domain { any, notNegative };

/// An optional number of one song, album or artist (`entity`, identified by
/// `id`). A value that cannot be read as the field's type (a text, a
/// boolean, a list or object, a fraction where an integer is meant, a number
/// past the type's range) or that the field cannot mean (a negative size)
/// is unknown for that entity alone, with one line naming it and the
/// field: one song's broken duration must not make its whole album
/// unreadable, nor one album a whole page of the catalogue.
template <typename T>
std::optional<T> entityNumber(const Json& object, const char* key, const char* entity, const std::string& id,
                              Domain domain = Domain::notNegative) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    try {
        const T value = json::decode<T>(*it, key);
        if (domain == Domain::any || !(value < 0)) return value;
    } catch (const json::DecodingError&) {
    }
    runtimeLog("navidrome", std::string("state=unreadable-field ") + entity + "=" + id + " field=" + key +
                                " found=" + it->type_name());
    return std::nullopt;
}

/// A field that makes its song, album or artist unreadable: the entity is
/// left out of its list (see entityList) instead of failing the reply.
class UnreadableField final : public std::runtime_error {
public:
    UnreadableField(std::string field, std::string type)
        : std::runtime_error("field \"" + field + "\" cannot be read (" + type + ")"),
          key(std::move(field)),
          found(std::move(type)) {}
    std::string key;
    std::string found;
};

/// The text of a JSON number as a server that writes a name as a number
/// means it: an integer in decimal ("1989"); any other number as the
/// shortest text that reads back as the same double ("0.5", "1989" for
/// 1989.0, "1e+21"). None for an infinity (a number past a double's range),
/// which names nothing.
std::optional<std::string> numberText(const Json& value) {
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    if (error != std::errc()) return std::nullopt;
    return std::string(buffer, end);
}

/// An optional text field of an entity: missing or null gives none, a
/// number its text; anything else makes the entity unreadable.
std::optional<std::string> entityText(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number())
        if (auto text = numberText(*it)) return text;
    throw UnreadableField(key, it->type_name());
}

/// The identifier an entity is kept by: a non-empty text, or a number's text.
std::string entityID(const Json& object) {
    if (!object.is_object()) throw UnreadableField("entry", object.type_name());
    const auto it = object.find("id");
    if (it == object.end() || it->is_null()) throw UnreadableField("id", "none");
    auto id = entityText(object, "id");
    if (!id || id->empty()) throw UnreadableField("id", "empty");
    return std::move(*id);
}

/// Decodes one entity with a reader that may throw UnreadableField, as a
/// lone value: the field's failure is the value's json::DecodingError.
template <typename T>
T decodeEntity(const Json& object, T (*read)(const Json&)) {
    try {
        return read(object);
    } catch (const UnreadableField& failure) {
        throw json::DecodingError(failure.what());
    }
}

/// A list of songs, albums or artists in which an entry that cannot be
/// read is left out alone, with one line naming it and the field, and the
/// rest of the list is kept: one album written badly by the server must not
/// keep every other album of its page (and so every new album) out of the
/// library. `listed` counts every entry the server sent.
template <typename T>
std::vector<T> entityList(const Json& value, const char* entity, T (*read)(const Json&),
                          std::size_t* listed = nullptr) {
    if (!value.is_array()) throw json::DecodingError("expected an array");
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        try {
            out.push_back(read(element));
        } catch (const UnreadableField& failure) {
            std::string id = "-";
            if (element.is_object()) {
                const auto it = element.find("id");
                if (it != element.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                    id = it->get<std::string>();
                else if (it != element.end() && it->is_number())
                    id = numberText(*it).value_or("-");
            }
            runtimeLog("navidrome", std::string("state=skipped-entity ") + entity + "=" + id +
                                        " field=" + failure.key + " found=" + failure.found);
        }
    }
    if (listed) *listed = value.size();
    return out;
}

}  // namespace

SubsonicError SubsonicError::decode(const Json& object) {
    requireObject(object, "error");
    return {json::optional<std::int64_t>(object, "code"), json::optional<std::string>(object, "message")};
}

OpenSubsonicExtension OpenSubsonicExtension::decode(const Json& value) {
    if (value.is_string()) return {value.get<std::string>(), std::nullopt};
    requireObject(value, "extension");
    return {json::required<std::string>(value, "name"), json::optional<std::vector<std::int64_t>>(value, "versions")};
}

ExtensionsResponse ExtensionsResponse::decode(const Json& response) {
    return {optionalWith(response, "openSubsonicExtensions", listOf(&OpenSubsonicExtension::decode)),
            json::optional<std::string>(response, "version")};
}

namespace {

ArtistDTO readArtist(const Json& object) {
    ArtistDTO artist;
    artist.id = entityID(object);
    artist.name = entityText(object, "name").value_or(artist.id);
    artist.sortName = entityText(object, "sortName");
    artist.coverArt = entityText(object, "coverArt");
    artist.albumCount = entityNumber<std::int64_t>(object, "albumCount", "artist", artist.id);
    return artist;
}

}  // namespace

ArtistDTO ArtistDTO::decode(const Json& object) { return decodeEntity(object, &readArtist); }

ArtistsResponse ArtistsResponse::decode(const Json& response) {
    const auto group = [](const Json& value) {
        requireObject(value, "index");
        return ArtistGroup{optionalWith(
            value, "artist", [](const Json& list) { return entityList(list, "artist", &readArtist); })};
    };
    const auto groups = [&](const Json& value) {
        requireObject(value, "artists");
        return ArtistGroups{optionalWith(value, "index", listOf(group))};
    };
    return {optionalWith(response, "artists", groups)};
}

SubsonicGenre SubsonicGenre::decode(const Json& value) {
    if (value.is_string()) return {value.get<std::string>()};
    requireObject(value, "genre");
    if (auto name = json::optional<std::string>(value, "name")) return {std::move(name)};
    return {json::optional<std::string>(value, "value")};
}

namespace {

AlbumDTO readAlbum(const Json& object) {
    AlbumDTO album;
    album.id = entityID(object);
    std::optional<std::string> name;
    for (const char* key : {"name", "title", "album"}) {
        name = entityText(object, key);
        if (name) break;
    }
    album.name = name.value_or(album.id);
    album.artist = entityText(object, "artist");
    album.artistId = entityText(object, "artistId");
    album.year = entityNumber<std::int64_t>(object, "year", "album", album.id, Domain::any);

    // Servers send genres as a list of objects or texts, as one text, or as
    // the older single "genre"; a malformed "genres" is skipped, not fatal.
    std::vector<std::string> genres;
    try {
        if (auto list = optionalWith(object, "genres", listOf(&SubsonicGenre::decode)))
            for (auto& genre : *list)
                if (genre.name) genres.push_back(std::move(*genre.name));
    } catch (const json::DecodingError&) {
        genres.clear();
    }
    if (genres.empty()) {
        try {
            if (auto single = json::optional<std::string>(object, "genres")) genres.push_back(std::move(*single));
        } catch (const json::DecodingError&) {
        }
    }
    if (auto single = entityText(object, "genre")) genres.push_back(std::move(*single));
    if (!genres.empty()) {
        std::vector<std::string> unique;
        for (auto& genre : genres)
            if (std::find(unique.begin(), unique.end(), genre) == unique.end()) unique.push_back(std::move(genre));
        album.genres = std::move(unique);
    }

    album.coverArt = entityText(object, "coverArt");
    album.songCount = entityNumber<std::int64_t>(object, "songCount", "album", album.id);
    album.duration = entityNumber<double>(object, "duration", "album", album.id);
    try {
        album.created = optionalWith(object, "created", &SubsonicDate::decode);
    } catch (const json::DecodingError&) {
        throw UnreadableField("created", object.find("created")->type_name());
    }
    return album;
}

}  // namespace

AlbumDTO AlbumDTO::decode(const Json& object) { return decodeEntity(object, &readAlbum); }

AlbumListResponse AlbumListResponse::decode(const Json& response) {
    const auto list = [](const Json& value) {
        requireObject(value, "albumList2");
        AlbumList page;
        page.album = optionalWith(value, "album", [&page](const Json& albums) {
            return entityList(albums, "album", &readAlbum, &page.listed);
        });
        return page;
    };
    return {optionalWith(response, "albumList2", list)};
}

namespace {

SongDTO readSong(const Json& object) {
    SongDTO song;
    song.id = entityID(object);
    auto title = entityText(object, "title");
    if (!title) title = entityText(object, "name");
    song.title = title.value_or(song.id);
    song.discNumber = entityNumber<std::int64_t>(object, "discNumber", "song", song.id);
    song.track = entityNumber<std::int64_t>(object, "track", "song", song.id);
    song.duration = entityNumber<double>(object, "duration", "song", song.id);
    song.suffix = entityText(object, "suffix");
    song.samplingRate = entityNumber<std::int64_t>(object, "samplingRate", "song", song.id);
    song.bitDepth = entityNumber<std::int64_t>(object, "bitDepth", "song", song.id);
    song.channelCount = entityNumber<std::int64_t>(object, "channelCount", "song", song.id);
    song.size = entityNumber<std::int64_t>(object, "size", "song", song.id);
    return song;
}

}  // namespace

SongDTO SongDTO::decode(const Json& object) { return decodeEntity(object, &readSong); }

AlbumDetailResponse AlbumDetailResponse::decode(const Json& response) {
    const auto detail = [](const Json& value) {
        requireObject(value, "album");
        return AlbumDetail{
            optionalWith(value, "song", [](const Json& songs) { return entityList(songs, "song", &readSong); })};
    };
    return {optionalWith(response, "album", detail)};
}

StarredResponse StarredResponse::decode(const Json& response) {
    const auto entity = [](const Json& value) {
        requireObject(value, "starred item");
        return StarredEntity{json::required<std::string>(value, "id")};
    };
    const auto starred = [&](const Json& value) {
        requireObject(value, "starred2");
        return Starred{optionalWith(value, "album", listOf(entity)), optionalWith(value, "artist", listOf(entity))};
    };
    return {optionalWith(response, "starred2", starred)};
}

ScanStatusResponse ScanStatusResponse::decode(const Json& response) {
    const auto status = [](const Json& value) {
        requireObject(value, "scanStatus");
        return ScanStatusDTO{json::optional<bool>(value, "scanning"), json::optional<std::int64_t>(value, "count"),
                             json::optional<std::int64_t>(value, "folderCount"),
                             optionalWith(value, "lastScan", &SubsonicDate::decode)};
    };
    return {optionalWith(response, "scanStatus", status)};
}

LyricsListResponse LyricsListResponse::decode(const Json& response) {
    const auto line = [](const Json& value) {
        requireObject(value, "line");
        return StructuredLyricsLine{json::optional<std::int64_t>(value, "start"),
                                    json::required<std::string>(value, "value")};
    };
    const auto lyrics = [&](const Json& value) {
        requireObject(value, "structuredLyrics");
        return StructuredLyrics{json::optional<std::string>(value, "kind"),
                                json::optional<std::string>(value, "lang"),
                                json::optional<std::string>(value, "displayArtist"),
                                json::optional<std::string>(value, "displayTitle"),
                                json::optional<std::int64_t>(value, "offset"),
                                json::optional<bool>(value, "synced"),
                                optionalWith(value, "line", listOf(line))};
    };
    const auto list = [&](const Json& value) {
        requireObject(value, "lyricsList");
        return LyricsList{optionalWith(value, "structuredLyrics", listOf(lyrics))};
    };
    return {optionalWith(response, "lyricsList", list)};
}

TranscodeDecisionResponse TranscodeDecisionResponse::decode(const Json& response) {
    const auto decision = [](const Json& value) {
        requireObject(value, "transcodeDecision");
        return TranscodeDecisionDTO{json::required<bool>(value, "canDirectPlay"),
                                    json::required<bool>(value, "canTranscode"),
                                    json::optional<std::string>(value, "transcodeParams"),
                                    json::optional<std::vector<std::string>>(value, "transcodeReason")};
    };
    return {optionalWith(response, "transcodeDecision", decision)};
}

Json ClientCapabilitiesPayload::encode() const {
    Json out = Json::object();
    json::put(out, "name", name);
    json::put(out, "platform", platform);
    json::put(out, "maxAudioBitrate", maxAudioBitrate);
    json::put(out, "supportedAudioCodecs", supportedAudioCodecs);
    return out;
}

}  // namespace nadrel

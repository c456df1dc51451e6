#pragma once

#include "Nadrel/Server/SubsonicDate.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel {

// The JSON replies of the Subsonic REST API (1.16.1) and its OpenSubsonic
// extensions. Unlisted keys are ignored; an optional key may be missing or
// null; a present key of the wrong JSON type fails the whole reply (numbers
// written as texts are refused), except in songs, albums and artists:
// - an optional number that cannot be read as its type or lies outside what
//   it can mean (a negative size) is unknown for that entity alone, logged
//   "state=unreadable-field <entity>=<id> field=<key> found=<type>";
// - a text field (identifier, name, title, artist, cover, genre, suffix)
//   given as a JSON number reads as that number's text: an integer in
//   decimal, any other number as the shortest text that reads back as the
//   same double (1989 and 1989.0 give "1989", 0.5 gives "0.5");
// - an entity with any other field that cannot be read (a text field of
//   another type, a "created" that is not a date) or without a usable
//   identifier (missing, null, empty, not a text or number) is left out of
//   its list alone, logged "state=skipped-entity <entity>=<id or -> field=<key>
//   found=<type>"; read as a lone value it fails to decode.
// Each body type reads its keys from the "subsonic-response" object itself.
// Every decode throws json::DecodingError.

struct SubsonicError {
    std::optional<std::int64_t> code;
    std::optional<std::string> message;
    static SubsonicError decode(const json::Json& object);
    bool operator==(const SubsonicError&) const = default;
};

/// The most values a reply may hold. The largest real replies (a whole
/// artist index of a very large library) stay well below; the bound keeps the
/// document tree of a hostile or broken reply near 100 MB instead of growing
/// to tens of bytes per byte of reply.
inline constexpr std::size_t kMaxReplyValues = 1'000'000;

/// The most bytes that replacing ill-formed UTF-8 may add to a reply (two
/// for each bad byte). A tag in a wrong encoding adds a few; a reply that
/// needs more is binary, not text, and fails as one.
inline constexpr std::size_t kMaxReplyRepairGrowthBytes = 1024 * 1024;

/// The outer object of every reply.
template <typename Body>
struct SubsonicEnvelope {
    Body body;
    std::string status;
    std::optional<SubsonicError> error;
    /// Whether ill-formed text in the reply (bytes that are not UTF-8, or an
    /// escaped surrogate without its other half) was read as U+FFFD.
    bool repairedText = false;

    /// Parses the reply bytes; a reply without a "subsonic-response" object
    /// or without "status" fails. Ill-formed UTF-8 and escaped surrogates
    /// that pair with nothing are read as U+FFFD, so one tag written in
    /// another encoding or cut in the middle of a pair costs one garbled
    /// text, not the reply.
    static SubsonicEnvelope decode(std::string_view bytes) {
        std::string repaired;
        if (!text::isValidUtf8(bytes)) {
            repaired = text::replacingIllFormedUtf8(bytes);
            if (repaired.size() - bytes.size() > kMaxReplyRepairGrowthBytes)
                throw json::DecodingError("the reply is not UTF-8 text");
            bytes = repaired;
        }
        json::Json root;
        try {
            root = json::parse(bytes, json::ParseLimits{kMaxReplyValues});
        } catch (const json::DecodingError&) {
            // The parser refuses an escaped surrogate without its other
            // half, so only a reply it refused is looked at for one.
            auto rewritten = json::replacingUnpairedSurrogateEscapes(bytes);
            if (!rewritten) throw;
            repaired = std::move(*rewritten);
            root = json::parse(repaired, json::ParseLimits{kMaxReplyValues});
        }
        if (!root.is_object()) throw json::DecodingError("the reply is not an object");
        const auto it = root.find("subsonic-response");
        if (it == root.end() || !it->is_object()) throw json::DecodingError("missing key \"subsonic-response\"");
        const auto& response = *it;
        SubsonicEnvelope envelope{Body::decode(response), json::required<std::string>(response, "status"),
                                  std::nullopt, !repaired.empty()};
        const auto error = response.find("error");
        if (error != response.end() && !error->is_null()) envelope.error = SubsonicError::decode(*error);
        return envelope;
    }
};

struct EmptyResponse {
    static EmptyResponse decode(const json::Json&) { return {}; }
    bool operator==(const EmptyResponse&) const = default;
};

struct OpenSubsonicExtension {
    std::string name;
    std::optional<std::vector<std::int64_t>> versions;
    /// A bare text (the name) or an object with a required "name".
    static OpenSubsonicExtension decode(const json::Json& value);
    bool operator==(const OpenSubsonicExtension&) const = default;
};

struct ExtensionsResponse {
    std::optional<std::vector<OpenSubsonicExtension>> openSubsonicExtensions;
    std::optional<std::string> version;
    static ExtensionsResponse decode(const json::Json& response);
};

struct ArtistDTO {
    std::string id;
    std::string name;  // the identifier when the server sends none
    std::optional<std::string> sortName;
    std::optional<std::string> coverArt;
    std::optional<std::int64_t> albumCount;
    static ArtistDTO decode(const json::Json& object);
    bool operator==(const ArtistDTO&) const = default;
};

struct ArtistGroup {
    std::optional<std::vector<ArtistDTO>> artist;
};
struct ArtistGroups {
    std::optional<std::vector<ArtistGroup>> index;
};
struct ArtistsResponse {
    std::optional<ArtistGroups> artists;
    static ArtistsResponse decode(const json::Json& response);
};

/// One entry of a genre list: a bare text, {"name": ...} or {"value": ...}.
struct SubsonicGenre {
    std::optional<std::string> name;
    static SubsonicGenre decode(const json::Json& value);
};

struct AlbumDTO {
    std::string id;
    std::string name;  // "name", else "title", else "album", else the identifier
    std::optional<std::string> artist;
    std::optional<std::string> artistId;
    std::optional<std::int64_t> year;
    std::optional<std::vector<std::string>> genres;
    std::optional<std::string> coverArt;
    std::optional<std::int64_t> songCount;
    std::optional<double> duration;
    std::optional<SubsonicDate> created;
    static AlbumDTO decode(const json::Json& object);
    bool operator==(const AlbumDTO&) const = default;
};

struct AlbumList {
    std::optional<std::vector<AlbumDTO>> album;
    /// Entries of "album" as the server listed them, those left out included:
    /// the server's offsets count them.
    std::size_t listed = 0;
};
struct AlbumListResponse {
    std::optional<AlbumList> albumList2;
    static AlbumListResponse decode(const json::Json& response);
};

struct SongDTO {
    std::string id;
    std::string title;  // "title", else "name", else the identifier
    std::optional<std::int64_t> discNumber;
    std::optional<std::int64_t> track;
    std::optional<double> duration;
    std::optional<std::string> suffix;
    std::optional<std::int64_t> samplingRate;
    std::optional<std::int64_t> bitDepth;
    std::optional<std::int64_t> channelCount;
    std::optional<std::int64_t> size;
    static SongDTO decode(const json::Json& object);
    bool operator==(const SongDTO&) const = default;
};

struct AlbumDetail {
    std::optional<std::vector<SongDTO>> song;
};
struct AlbumDetailResponse {
    std::optional<AlbumDetail> album;
    static AlbumDetailResponse decode(const json::Json& response);
};

struct StarredEntity {
    std::string id;
};
struct Starred {
    std::optional<std::vector<StarredEntity>> album;
    std::optional<std::vector<StarredEntity>> artist;
};
struct StarredResponse {
    std::optional<Starred> starred2;
    static StarredResponse decode(const json::Json& response);
};

struct ScanStatusResponse {
    struct ScanStatusDTO {
        std::optional<bool> scanning;
        std::optional<std::int64_t> count;
        std::optional<std::int64_t> folderCount;
        std::optional<SubsonicDate> lastScan;
    };
    std::optional<ScanStatusDTO> scanStatus;
    static ScanStatusResponse decode(const json::Json& response);
};

struct StructuredLyricsLine {
    std::optional<std::int64_t> start;
    std::string value;
};
struct StructuredLyrics {
    std::optional<std::string> kind;
    std::optional<std::string> lang;
    std::optional<std::string> displayArtist;
    std::optional<std::string> displayTitle;
    std::optional<std::int64_t> offset;
    std::optional<bool> synced;
    std::optional<std::vector<StructuredLyricsLine>> line;
};
struct LyricsList {
    std::optional<std::vector<StructuredLyrics>> structuredLyrics;
};
struct LyricsListResponse {
    std::optional<LyricsList> lyricsList;
    static LyricsListResponse decode(const json::Json& response);
};

struct TranscodeDecisionDTO {
    bool canDirectPlay = false;
    bool canTranscode = false;
    std::optional<std::string> transcodeParams;
    std::optional<std::vector<std::string>> transcodeReason;
};
struct TranscodeDecisionResponse {
    std::optional<TranscodeDecisionDTO> transcodeDecision;
    static TranscodeDecisionResponse decode(const json::Json& response);
};

/// The JSON body sent with "getTranscodeDecision.view"; written, never read.
struct ClientCapabilitiesPayload {
    std::string name;
    std::string platform;
    std::int64_t maxAudioBitrate = 0;
    std::vector<std::string> supportedAudioCodecs;
    json::Json encode() const;
};

}  // namespace nadrel

/*
 * Asks Navidrome for catalogue data, lyrics, cover art, streams and playback decisions, and maps
 * the decoded replies onto the app's own types. The catalogue methods send through request or
 * sizedRequest with a request class, then walk the optional reply fields, so a missing list comes
 * out empty rather than as an error. The capabilities that probeCapabilities returns are what
 * lyrics checks before it sends. The cover art and stream methods build a request or URL and send
 * nothing. transcodeDecision builds its own POST, runs it on the session and judges the status and
 * envelope itself.
 */
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Platform/Errors/Error.hpp"

#include <cmath>
#include <utility>

namespace nadrel {

namespace {

constexpr double kCoverArtTimeoutSeconds = 15;
// Goes straight into the HttpRequest, because transcodeDecision uses no NavidromeRequestClass that
// could select a time-out.
constexpr double kTranscodeDecisionTimeoutSeconds = 8;

Artist artistFrom(const ArtistDTO& dto, const std::string& serverID) {
    // The values go in by position, so their order must follow Artist; a swap of two strings such
    // as id and serverID could still compile.
    return Artist{dto.id, serverID, dto.name, dto.sortName, dto.coverArt, dto.albumCount.value_or(0)};
}

Album albumFrom(const AlbumDTO& dto, const std::string& serverID) {
    Album album;
    album.id = dto.id;
    album.serverID = serverID;
    album.title = dto.name;
    album.artistID = dto.artistId;
    // Missing artist name, genres and song count get defaults here, while year, duration and cover
    // art are handed on without one.
    album.artistName = dto.artist.value_or("Unknown Artist");
    album.year = dto.year;
    album.genres = dto.genres.value_or(std::vector<std::string>{});
    album.coverArtID = dto.coverArt;
    album.songCount = dto.songCount.value_or(0);
    album.duration = dto.duration;
    // updatedAt is filled from the server's creation date and keeps its default when the reply has
    // none.
    if (dto.created) album.updatedAt = dto.created->date;
    return album;
}

Track trackFrom(const SongDTO& dto, const std::string& albumID, const std::string& serverID) {
    Track track;
    track.id = dto.id;
    // The album id comes from the caller and not from the song entry, so the tracks belong to the
    // album that was asked for.
    track.albumID = albumID;
    track.serverID = serverID;
    track.title = dto.title;
    // A song without a disc number counts as disc 1. A missing track number becomes 0, which sorts
    // before track 1.
    track.discNumber = dto.discNumber.value_or(1);
    track.trackNumber = dto.track.value_or(0);
    track.duration = dto.duration;
    track.sourceFormat = AudioFormatFacts{dto.suffix, dto.samplingRate, dto.bitDepth, dto.channelCount};
    track.byteSize = dto.size;
    return track;
}

LyricsDocument structuredLyricsDocument(const StructuredLyrics& lyrics) {
    LyricsDocument document;
    // An absent kind is read as "main", while a kind that is present but unknown becomes other.
    document.kind = fromRawValue<LyricsDocument::Kind>(lyrics.kind.value_or("main")).value_or(LyricsDocument::Kind::other);
    // "xxx" is treated like an absent language, so languageCode stays unset for both.
    if (lyrics.lang && *lyrics.lang != "xxx") document.languageCode = lyrics.lang;
    document.displayArtist = lyrics.displayArtist;
    document.displayTitle = lyrics.displayTitle;
    document.offsetMilliseconds = lyrics.offset.value_or(0);
    document.isSynced = lyrics.synced.value_or(false);
    // Lines keep the order of the reply; they are not sorted by their start.
    if (lyrics.line)
        for (const auto& line : *lyrics.line) document.lines.push_back({line.start, line.value});
    return document;
}

// The fallback of probeCapabilities. Extensions and server version stay at their defaults, but the
// discovery time is still set.
ServerCapabilities subsonicBaseline() {
    ServerCapabilities capabilities;
    capabilities.protocolBaseline = ServerProtocolBaseline::subsonic;
    capabilities.discoveredAt = Date::now();
    return capabilities;
}

}  // namespace

ServerCapabilities NavidromeClient::probeCapabilities(std::stop_token stop) const {
    // The ping stands outside the try block so that its failure reaches the caller. Inside, it
    // would be turned into a baseline result for a server that did not answer properly.
    request<EmptyResponse>("ping.view", {}, NavidromeRequestClass::capabilityProbe, stop);
    std::optional<ExtensionsResponse> reply;
    try {
        reply = request<ExtensionsResponse>("getOpenSubsonicExtensions.view", {},
                                            NavidromeRequestClass::capabilityProbe, stop);
    } catch (const CancellationError&) {
        // A cancelled probe learned nothing; degrading would report a
        // server without extensions that may well have them.
        throw;
    } catch (...) {
        // Exceptions other than CancellationError end here, including time-outs and replies that
        // do not decode. A baseline result therefore does not prove that the server lacks
        // extensions.
        runtimeLog("navidrome", "endpoint=getOpenSubsonicExtensions.view capabilityDiscovery=degraded");
        return subsonicBaseline();
    }
    // Both handlers leave the method, so reply holds a value from here on.
    ServerCapabilities capabilities;
    capabilities.serverVersion = reply->version;
    capabilities.protocolBaseline = ServerProtocolBaseline::openSubsonic;
    if (reply->openSubsonicExtensions) {
        for (const auto& extension : *reply->openSubsonicExtensions) {
            // The name is recorded even without versions, so extensions can hold a name that
            // extensionVersions lacks. If a name comes twice, the later version list replaces the
            // earlier one.
            capabilities.extensions.insert(extension.name);
            if (extension.versions) capabilities.extensionVersions[extension.name] = *extension.versions;
        }
    }
    capabilities.discoveredAt = Date::now();
    return capabilities;
}

SizedReply<std::vector<Artist>> NavidromeClient::artists(const std::optional<std::string>& serverID,
                                                         std::stop_token stop) const {
    const auto [reply, bytes, ignored] =
        sizedRequest<ArtistsResponse>("getArtists.view", {}, NavidromeRequestClass::metadataHeavy, stop);
    const std::string server = serverID.value_or(defaultServerID());
    SizedReply<std::vector<Artist>> out{{}, bytes, 0};
    // Flattens the index groups into one list in reply order; a group without artists adds
    // nothing.
    if (reply.artists && reply.artists->index)
        for (const auto& group : *reply.artists->index)
            if (group.artist)
                for (const auto& artist : *group.artist) out.value.push_back(artistFrom(artist, server));
    return out;
}

SizedReply<std::vector<Album>> NavidromeClient::albumPage(std::int64_t offset, std::int64_t size,
                                                          const std::optional<std::string>& serverID,
                                                          std::stop_token stop) const {
    // Offsets line up between pages because the sort order is fixed: with size 100, offset 100
    // goes on after the hundredth album, as long as the library does not change in between.
    const NavidromeParameters parameters = {
        {"type", "alphabeticalByName"}, {"offset", std::to_string(offset)}, {"size", std::to_string(size)}};
    const auto [reply, bytes, ignored] = sizedRequest<AlbumListResponse>("getAlbumList2.view", parameters,
                                                                NavidromeRequestClass::metadataHeavy, stop);
    const std::string server = serverID.value_or(defaultServerID());
    SizedReply<std::vector<Album>> out{{}, bytes, 0};
    // A reply without an album list counts as 0. The check below compares signed with unsigned by
    // value: for size 100, 100 listed albums pass and 101 throw, and a negative size is not
    // mistaken for a huge one.
    const std::size_t listed = reply.albumList2 ? reply.albumList2->listed : 0;
    // A page never holds more than was asked; a server that sends more is
    // broken, and paging on from its count would skip or repeat albums.
    if (std::cmp_greater(listed, size))
        throw NavidromeError::decoding("getAlbumList2.view: the page holds " + std::to_string(listed) +
                                       " albums, more than the " + std::to_string(size) + " asked");
    // The cast cannot overflow, since the check has bounded listed by size, itself a signed 64-bit
    // value.
    out.listed = static_cast<std::int64_t>(listed);
    if (reply.albumList2 && reply.albumList2->album) {
        out.value.reserve(reply.albumList2->album->size());
        for (const auto& album : *reply.albumList2->album) out.value.push_back(albumFrom(album, server));
    }
    return out;
}

std::vector<Track> NavidromeClient::albumTracks(const std::string& albumID, const std::optional<std::string>& serverID,
                                                std::stop_token stop) const {
    const auto reply =
        request<AlbumDetailResponse>("getAlbum.view", {{"id", albumID}}, NavidromeRequestClass::metadataLight, stop);
    const std::string server = serverID.value_or(defaultServerID());
    std::vector<Track> out;
    // A reply without an album and an album without songs both give an empty list, so the caller
    // cannot tell them apart.
    if (reply.album && reply.album->song)
        for (const auto& song : *reply.album->song) out.push_back(trackFrom(song, albumID, server));
    return out;
}

StarredIdentifiers NavidromeClient::starredIDs(std::stop_token stop) const {
    const auto reply = request<StarredResponse>("getStarred2.view", {}, NavidromeRequestClass::metadataLight, stop);
    StarredIdentifiers out;
    if (reply.starred2) {
        // The two lists are tested separately, so a missing album list does not lose the starred
        // artists.
        if (reply.starred2->album)
            for (const auto& album : *reply.starred2->album) out.albumIDs.insert(album.id);
        if (reply.starred2->artist)
            for (const auto& artist : *reply.starred2->artist) out.artistIDs.insert(artist.id);
    }
    return out;
}

std::vector<LyricsDocument> NavidromeClient::lyrics(const std::string& songID, const ServerCapabilities& capabilities,
                                                    std::stop_token stop) const {
    // Refuses before anything is sent. Version 1 is the minimum and version 2 merely switches
    // enhanced on, so a server that passes the first check but not the second is asked with
    // enhanced=false.
    if (!capabilities.supports(OpenSubsonicCapability::songLyrics, 1))
        throw NavidromeError::unsupportedCapability("songLyrics");
    const bool enhanced = capabilities.supports(OpenSubsonicCapability::songLyrics, 2);
    const auto reply = request<LyricsListResponse>("getLyricsBySongId.view",
                                                   {{"id", songID}, {"enhanced", enhanced ? "true" : "false"}},
                                                   NavidromeRequestClass::metadataLight, stop);
    std::vector<LyricsDocument> out;
    if (reply.lyricsList && reply.lyricsList->structuredLyrics)
        for (const auto& lyrics : *reply.lyricsList->structuredLyrics) out.push_back(structuredLyricsDocument(lyrics));
    return out;
}

// Sends nothing; the caller performs the returned request.
http::HttpRequest NavidromeClient::coverArtRequest(const std::string& id, std::int64_t size) const {
    return makeRequest(endpointURL("getCoverArt.view", {{"id", id}, {"size", std::to_string(size)}}),
                       kCoverArtTimeoutSeconds);
}

std::string NavidromeClient::rawStreamURL(const std::string& id) const {
    // "raw" asks for the file without transcoding, and a maxBitRate of 0 sets no limit.
    return endpointURL("stream.view", {{"id", id}, {"format", "raw"}, {"maxBitRate", "0"}});
}

std::string NavidromeClient::transcodedStreamURL(const std::string& id, sorvan::SVStreamingFormat format,
                                                 std::optional<std::int64_t> maxBitRateKbps,
                                                 double timeOffsetSeconds) const {
    // Returns before the checks below, so for the original format the bitrate and time offset are
    // ignored and the URL carries neither value.
    if (format == sorvan::SVStreamingFormat::original) return rawStreamURL(id);
    // Zero is refused along with absent and negative values, because the server would read it as
    // no limit, as in rawStreamURL.
    if (!maxBitRateKbps || *maxBitRateKbps < 1)
        throw NavidromeError::semantic(std::nullopt, "A transcoded stream needs a bitrate.");
    // NaN and infinity must be stopped here: converting them to an integer below would be
    // undefined behaviour.
    if (!std::isfinite(timeOffsetSeconds))
        throw NavidromeError::semantic(std::nullopt, "A transcoded stream needs a finite time offset.");
    NavidromeParameters parameters = {{"id", id},
                                      {"format", std::string(rawValue(format))},
                                      {"maxBitRate", std::to_string(*maxBitRateKbps)}};
    // The offset is cut to whole seconds: 93.7 is sent as 93 and 0.4 as 0. Zero or a negative
    // offset leaves the parameter out.
    if (timeOffsetSeconds > 0)
        parameters["timeOffset"] = std::to_string(static_cast<std::int64_t>(std::trunc(timeOffsetSeconds)));
    return endpointURL("stream.view", parameters);
}

TranscodeDecision NavidromeClient::transcodeDecision(const std::string& mediaID, std::stop_token stop) const {
    const ClientCapabilitiesPayload payload{"Nadrel", "Linux", 512000, {"flac", "alac", "aac", "mp3", "opus"}};
    http::HttpRequest request(endpointURL("getTranscodeDecision.view", {{"mediaId", mediaID}, {"mediaType", "song"}}),
                              kTranscodeDecisionTimeoutSeconds);
    request.setMethod("POST");
    request.setHeader("Content-Type", "application/json");
    // The request is constructed directly and not through makeRequest, so the custom headers are
    // applied here.
    customHeaders.apply(request);
    request.setBody(json::dump(payload.encode()));
    // Must come before session is dereferenced; a client without a session reports its server
    // address as invalid.
    if (!session) throw NavidromeError::invalidServerURL();

    const auto response = session->perform(request, stop);
    // Zero and negative values mean no usable HTTP status and are folded into http(0). Real
    // statuses outside 200-299, such as 404, keep their number.
    if (response.statusCode <= 0) throw NavidromeError::http(0);
    if (response.statusCode < 200 || response.statusCode > 299) throw NavidromeError::http(response.statusCode);
    const auto envelope = SubsonicEnvelope<TranscodeDecisionResponse>::decode(response.body);
    // HTTP success is not enough, because the envelope carries its own status. An "ok" without a
    // decision also falls through to the error below.
    if (envelope.status == "ok" && envelope.body.transcodeDecision) {
        const auto& dto = *envelope.body.transcodeDecision;
        return TranscodeDecision{dto.canDirectPlay, dto.canTranscode, dto.transcodeParams,
                                 dto.transcodeReason.value_or(std::vector<std::string>{})};
    }
    // Reached by a refusal or by an "ok" reply without a decision. The code and message fall back
    // separately: an error with code 70 and no message keeps 70 and gets the fixed text.
    throw NavidromeError::semantic(envelope.error ? envelope.error->code : std::nullopt,
                                   envelope.error && envelope.error->message
                                       ? *envelope.error->message
                                       : "Navidrome did not return a playback decision.");
}

}  // namespace nadrel

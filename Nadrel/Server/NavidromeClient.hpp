#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/LyricsDocument.hpp"
#include "Nadrel/Library/ServerCapabilities.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Server/CustomHTTPHeaders.hpp"
#include "Nadrel/Server/LibraryScanFacts.hpp"
#include "Nadrel/Server/NavidromeCredentials.hpp"
#include "Nadrel/Server/NavidromeError.hpp"
#include "Nadrel/Server/NavidromeRequestFacts.hpp"
#include "Nadrel/Server/SubsonicWireTypes.hpp"
#include "Platform/Http/HttpRequest.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "SorvanCore/Streaming/SVStreamProfile.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace nadrel {

using NavidromeParameters = std::map<std::string, std::string>;

/// The identifiers the user starred on the server.
struct StarredIdentifiers {
    std::set<std::string> albumIDs;
    std::set<std::string> artistIDs;
    bool operator==(const StarredIdentifiers&) const = default;
};

/// The server's answer to whether it can play or transcode a track for us.
struct TranscodeDecision {
    bool canDirectPlay = false;
    bool canTranscode = false;
    std::optional<std::string> transcodeParams;
    std::vector<std::string> transcodeReason;
    bool operator==(const TranscodeDecision&) const = default;
};

/// What a scan-status probe learned on one route. `answered` is false when
/// the server was unreachable on the route or the request itself was
/// unusable or refused, true when the server answered in any way.
struct ScanStatusResult {
    std::optional<LibraryScanFacts> facts;
    bool answered = false;
    bool operator==(const ScanStatusResult&) const = default;
};

/// A decoded reply with the size of the body it came in, for a caller that
/// bounds how much a server may send it.
template <typename Value>
struct SizedReply {
    Value value;
    std::int64_t bytes = 0;
    /// Of an album page: the albums the server listed, those left out as
    /// unreadable included (the next page starts after all of them).
    std::int64_t listed = 0;
};

/// The way to one Subsonic/OpenSubsonic server over one route: a plain value,
/// copied freely and used from several threads at once (the session is
/// shared and thread-safe). Every operation that talks to the server blocks
/// on the calling thread (run it on a worker) and stops when `stop` is
/// requested, throwing CancellationError. Nothing is cached or retried; every
/// URL carries a fresh salt and token.
struct NavidromeClient {
    std::string baseURL;  // normalised; its path may already end in "rest"
    NavidromeCredentials credentials;
    CustomHTTPHeaders customHeaders;
    std::string routeLabel;  // "lan" or "public", for the facts line only
    std::shared_ptr<http::HttpSession> session;

    // --- request core -----------------------------------------------------

    /// The endpoint's URL under the "rest" segment with the authentication
    /// items u, t, s, v, c, f and then the parameters.
    /// Throws NavidromeError (invalidServerURL).
    std::string endpointURL(const std::string& endpoint, const NavidromeParameters& parameters = {}) const;

    /// Sends one GET with the class's idle time-out and the custom headers,
    /// and decodes the reply envelope. Throws NavidromeError for every
    /// failure (see send() and the envelope rules), CustomHTTPHeaders::Error
    /// for a stored header that cannot be sent, CancellationError.
    template <typename Body>
    Body request(const std::string& endpoint, const NavidromeParameters& parameters,
                 NavidromeRequestClass requestClass, std::stop_token stop = {}) const {
        return sizedRequest<Body>(endpoint, parameters, requestClass, stop).value;
    }

    /// request() with the size of the reply's body.
    template <typename Body>
    SizedReply<Body> sizedRequest(const std::string& endpoint, const NavidromeParameters& parameters,
                                  NavidromeRequestClass requestClass, std::stop_token stop = {}) const {
        const auto reply = sendEndpoint(endpoint, parameters, requestClass, stop);
        return {decodeReply<Body>(endpoint, reply.body), static_cast<std::int64_t>(reply.body.size()), 0};
    }

    /// Runs a prepared request with a per-request observer and writes the
    /// facts line. Returns the reply when its status is 200-299. Throws
    /// NavidromeError (http, malformedResponse, serverTimedOut, network) or
    /// CancellationError.
    http::HttpResponse send(const http::HttpRequest& request, const std::string& endpoint,
                            NavidromeRequestClass requestClass, std::stop_token stop = {}) const;

    /// Reads a 2xx reply body as the envelope of `Body`. Throws
    /// NavidromeError (decoding, invalidCredentials, semantic).
    template <typename Body>
    static Body decodeReply(const std::string& endpoint, const std::string& bytes) {
        std::optional<SubsonicEnvelope<Body>> envelope;
        try {
            envelope.emplace(SubsonicEnvelope<Body>::decode(bytes));
        } catch (const json::DecodingError& error) {
            throw invalidBody(endpoint, bytes.size(), error);
        }
        if (envelope->repairedText) noteRepairedText(endpoint);
        if (envelope->status == "ok") return std::move(envelope->body);
        throw refusal(envelope->error);
    }

    // --- endpoints --------------------------------------------------------

    /// ping.view (a failure is thrown), then getOpenSubsonicExtensions.view
    /// (a failure other than cancellation degrades to the Subsonic baseline).
    ServerCapabilities probeCapabilities(std::stop_token stop = {}) const;
    /// The artist index and the album pages come with their replies' sizes,
    /// which a sync bounds.
    SizedReply<std::vector<Artist>> artists(const std::optional<std::string>& serverID = std::nullopt,
                                            std::stop_token stop = {}) const;
    SizedReply<std::vector<Album>> albumPage(std::int64_t offset, std::int64_t size,
                                             const std::optional<std::string>& serverID = std::nullopt,
                                             std::stop_token stop = {}) const;
    std::vector<Track> albumTracks(const std::string& albumID, const std::optional<std::string>& serverID = std::nullopt,
                                   std::stop_token stop = {}) const;
    StarredIdentifiers starredIDs(std::stop_token stop = {}) const;
    /// Throws unsupportedCapability("songLyrics") before sending when the
    /// capabilities lack the extension.
    std::vector<LyricsDocument> lyrics(const std::string& songID, const ServerCapabilities& capabilities,
                                       std::stop_token stop = {}) const;
    /// An unsent request for getCoverArt.view with a 15 s time-out and the
    /// custom headers.
    http::HttpRequest coverArtRequest(const std::string& id, std::int64_t size) const;
    std::string rawStreamURL(const std::string& id) const;
    /// `original` gives the raw stream; opus and mp3 need a bit rate of 1
    /// kbit/s or more (else semantic "A transcoded stream needs a bitrate.").
    /// A positive offset is sent in whole seconds.
    std::string transcodedStreamURL(const std::string& id, sorvan::SVStreamingFormat format,
                                    std::optional<std::int64_t> maxBitRateKbps, double timeOffsetSeconds) const;
    std::string transcodedStreamURL(const std::string& id, const sorvan::SVStreamProfile& profile,
                                    double timeOffsetSeconds) const {
        return transcodedStreamURL(id, profile.format, profile.bitrateKbps, timeOffsetSeconds);
    }
    /// POSTs the client's capabilities to getTranscodeDecision.view. Throws
    /// the transport failure as the session reported it (HttpError,
    /// CancellationError), NavidromeError http / semantic, and
    /// json::DecodingError for a reply that does not decode.
    TranscodeDecision transcodeDecision(const std::string& mediaID, std::stop_token stop = {}) const;

    /// getScanStatus.view, then getScanStatus. Every other failure is logged
    /// and folded into the result; only CancellationError is thrown, since a
    /// cancelled probe says nothing about the route.
    ScanStatusResult scanStatus(std::stop_token stop = {}) const;

    /// The serverID of values built without one: the base address, lower-cased.
    std::string defaultServerID() const;

private:
    http::HttpRequest makeRequest(const std::string& url, double timeout) const;
    http::HttpResponse sendEndpoint(const std::string& endpoint, const NavidromeParameters& parameters,
                                    NavidromeRequestClass requestClass, std::stop_token stop) const;
    static NavidromeError invalidBody(const std::string& endpoint, std::size_t bytes,
                                      const json::DecodingError& error);
    static NavidromeError refusal(const std::optional<SubsonicError>& error);
    /// Logs that a reply's ill-formed text (bytes or escaped surrogates) was
    /// read as U+FFFD; both are ill-formed UTF-8 once decoded, hence one line.
    static void noteRepairedText(const std::string& endpoint);
};

}  // namespace nadrel

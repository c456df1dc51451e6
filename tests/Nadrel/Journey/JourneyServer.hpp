#pragma once

#include "Nadrel/Diagnostics/Digests.hpp"
#include "tests/Support/LoopbackHttpServer.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nadrel::testing {

/// A Subsonic server on 127.0.0.1 for the journey: a small catalogue of
/// albums whose tracks are real audio files, served whole or by byte range
/// ("stream", "download") as stored, FLAC or DSD, with stars, a starred list and a scan status that
/// can be replaced by a Subsonic error. It checks the salted token like a real
/// server, can stop answering and answer again at the same address (the
/// address is the server's identity), and records what it was asked.
class JourneyServer {
public:
    struct Track {
        std::string id;
        std::string title;
        int number = 0;
        double duration = 0;
        std::string bytes;  // the file as stored on the server
        // What the server reports of the file and sends with it.
        std::string suffix = "flac";
        std::string contentType = "audio/flac";
        int samplingRate = 44100;
        int bitDepth = 16;
    };
    struct Album {
        std::string id;
        std::string title;
        std::string artist;
        std::string artistID;
        int year = 2020;
        std::vector<Track> tracks;
    };
    struct Asked {
        std::string endpoint;  // without ".view"
        std::map<std::string, std::string> query;
        std::vector<http::HeaderField> headers;
    };
    enum class ScanStatus { facts, subsonicError };

    JourneyServer(std::string username, std::string password, std::vector<Album> albums)
        : state_(std::make_shared<State>()) {
        state_->username = std::move(username);
        state_->password = std::move(password);
        state_->albums = std::move(albums);
        // The catalogue was added to the server yesterday, as a user's new
        // library is: its albums are the home page's recent additions.
        const std::time_t yesterday = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 86400;
        std::tm utc{};
        ::gmtime_r(&yesterday, &utc);
        char added[32];
        std::strftime(added, sizeof added, "%Y-%m-%dT%H:%M:%SZ", &utc);
        state_->added = added;
        server_ = std::make_unique<http::LoopbackHttpServer>(
            [state = state_](const http::LoopbackRequest& request, http::LoopbackExchange& exchange) {
                serve(*state, request, exchange);
            });
    }

    ~JourneyServer() {
        releaseCovers();
        releaseStreams();
    }
    JourneyServer(const JourneyServer&) = delete;
    JourneyServer& operator=(const JourneyServer&) = delete;

    /// Answers again.
    void start() {
        std::lock_guard lock(state_->mutex);
        state_->running = true;
    }
    /// Answers nothing any more: every connection is closed before a reply,
    /// as a server that is gone behind its address. The port stays bound,
    /// so the address, which is the server's identity, stays the same.
    void stop() {
        std::lock_guard lock(state_->mutex);
        state_->running = false;
    }

    /// "http://127.0.0.1:<port>", the same across restarts.
    std::string origin() const { return server_->origin(); }

    /// The cover "getCoverArt" answers for an album (a PNG file's bytes).
    void setCover(const std::string& albumID, std::string bytes) {
        std::lock_guard lock(state_->mutex);
        state_->covers[albumID] = std::move(bytes);
    }
    /// Holds back the album's cover, as a slow server does: its replies
    /// trickle a byte a second (so that no idle time-out ends them) until
    /// releaseCovers(), or for 30 s at most, and then send the rest.
    void holdCover(const std::string& albumID) {
        std::lock_guard lock(state_->mutex);
        state_->heldCovers.insert(albumID);
    }
    void releaseCovers() {
        {
            std::lock_guard lock(state_->mutex);
            state_->heldCovers.clear();
        }
        state_->coversReleased.notify_all();
    }
    /// Holds back a track's bytes, as a server still opening the file does:
    /// its stream requests get no reply until releaseStreams(), or for 30 s
    /// at most.
    void holdStream(const std::string& trackID) {
        std::lock_guard lock(state_->mutex);
        state_->heldStreams.insert(trackID);
    }
    void releaseStreams() {
        {
            std::lock_guard lock(state_->mutex);
            state_->heldStreams.clear();
        }
        state_->streamsReleased.notify_all();
    }
    /// Stream requests of held tracks waiting now.
    int waitingStreamRequests() const {
        std::lock_guard lock(state_->mutex);
        return state_->waitingStreams;
    }
    /// Cover requests waiting now.
    int waitingCoverRequests() const {
        std::lock_guard lock(state_->mutex);
        return state_->waitingCovers;
    }
    /// Answers every byte-range read of a stream that does not start at the
    /// file's first byte only after `delay`, as a slow link or a busy server
    /// does (zero: at once again). A read already held keeps its delay.
    void delayRangeReads(std::chrono::milliseconds delay) {
        std::lock_guard lock(state_->mutex);
        state_->rangeDelay = delay;
    }
    /// The range reads held back so far.
    int delayedRangeReads() const {
        std::lock_guard lock(state_->mutex);
        return state_->delayedRangeReads;
    }
    void setScanStatus(ScanStatus status) {
        std::lock_guard lock(state_->mutex);
        state_->scanStatus = status;
    }
    std::vector<Asked> asked() const {
        std::lock_guard lock(state_->mutex);
        return state_->asked;
    }
    std::vector<Asked> asked(const std::string& endpoint) const {
        std::vector<Asked> found;
        for (auto& item : asked())
            if (item.endpoint == endpoint) found.push_back(std::move(item));
        return found;
    }
    std::vector<std::string> starredAlbums() const {
        std::lock_guard lock(state_->mutex);
        return state_->starred;
    }

    /// The query of an authenticated request, as the program sends it, for
    /// a reference client (curl) fetching the same data.
    std::string signedURL(const std::string& endpoint, const std::string& extra = "") const {
        const std::string salt = "c0ffee42";
        return origin() + "/rest/" + endpoint + ".view?u=" + state_->username + "&t=" + md5Hex(state_->password + salt) +
               "&s=" + salt + "&v=1.16.1&c=Nadrel&f=json" + (extra.empty() ? "" : "&" + extra);
    }

private:
    struct State {
        std::mutex mutex;
        std::string username;
        std::string password;
        std::vector<Album> albums;
        std::string added;  // every album's "created" date
        ScanStatus scanStatus = ScanStatus::facts;
        bool running = false;
        std::vector<Asked> asked;
        std::vector<std::string> starred;
        std::map<std::string, std::string> covers;  // album id to image bytes
        std::set<std::string> heldCovers;             // album ids
        std::condition_variable coversReleased;
        int waitingCovers = 0;
        std::set<std::string> heldStreams;  // track ids
        std::condition_variable streamsReleased;
        int waitingStreams = 0;
        std::chrono::milliseconds rangeDelay{0};
        int delayedRangeReads = 0;
    };

    static std::string ok(const std::string& members = "") {
        return R"({"subsonic-response":{"status":"ok","version":"1.16.1","type":"journey","openSubsonic":true)" +
               (members.empty() ? "" : "," + members) + "}}";
    }
    static std::string failed(int code, const std::string& message) {
        return R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":)" +
               std::to_string(code) + R"(,"message":")" + message + R"("}}})";
    }
    static std::string quoted(const std::string& text) { return "\"" + text + "\""; }

    static std::string albumJson(const State& state, const Album& album) {
        double duration = 0;
        for (const auto& track : album.tracks) duration += track.duration;
        return R"({"id":)" + quoted(album.id) + R"(,"name":)" + quoted(album.title) + R"(,"artist":)" +
               quoted(album.artist) + R"(,"artistId":)" + quoted(album.artistID) + R"(,"year":)" +
               std::to_string(album.year) + R"(,"genre":"Ambient","coverArt":)" + quoted(album.id) +
               R"(,"songCount":)" + std::to_string(album.tracks.size()) + R"(,"duration":)" +
               std::to_string(static_cast<int>(duration)) + R"(,"created":)" + quoted(state.added) + "}";
    }
    static std::string songJson(const Album& album, const Track& track) {
        return R"({"id":)" + quoted(track.id) + R"(,"title":)" + quoted(track.title) + R"(,"album":)" +
               quoted(album.title) + R"(,"albumId":)" + quoted(album.id) + R"(,"artist":)" + quoted(album.artist) +
               R"(,"discNumber":1,"track":)" + std::to_string(track.number) + R"(,"duration":)" +
               std::to_string(track.duration) + R"(,"suffix":)" + quoted(track.suffix) + R"(,"contentType":)" +
               quoted(track.contentType) + R"(,"samplingRate":)" + std::to_string(track.samplingRate) +
               R"(,"bitDepth":)" + std::to_string(track.bitDepth) + R"(,"channelCount":2,"size":)" +
               std::to_string(track.bytes.size()) + "}";
    }

    static void serveBytes(const std::string& bytes, const std::string& contentType,
                           const http::LoopbackRequest& request, http::LoopbackExchange& exchange) {
        const std::vector<http::HeaderField> common{{"Content-Type", contentType}, {"Accept-Ranges", "bytes"}};
        const auto range = request.header("Range");
        if (!range || !range->starts_with("bytes=")) {
            if (request.method == "HEAD") {
                auto headers = common;
                headers.push_back({"Content-Length", std::to_string(bytes.size())});
                return exchange.respond(200, "", headers);
            }
            return exchange.respond(200, bytes, common);
        }
        const std::string spec = range->substr(6);
        const auto dash = spec.find('-');
        std::uint64_t first = 0;
        std::uint64_t last = bytes.size() - 1;
        if (dash == std::string::npos ||
            std::from_chars(spec.data(), spec.data() + dash, first).ec != std::errc() || first >= bytes.size())
            return exchange.respond(416, "", {{"Content-Range", "bytes */" + std::to_string(bytes.size())}});
        if (dash + 1 < spec.size()) {
            std::from_chars(spec.data() + dash + 1, spec.data() + spec.size(), last);
            if (last >= bytes.size()) last = bytes.size() - 1;
        }
        auto headers = common;
        headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(bytes.size())});
        exchange.respond(206, std::string_view(bytes).substr(first, last - first + 1), headers);
    }

    static void serve(State& state, const http::LoopbackRequest& request, http::LoopbackExchange& exchange) {
        std::string endpoint = request.path().substr(request.path().rfind('/') + 1);
        if (endpoint.ends_with(".view")) endpoint.resize(endpoint.size() - 5);
        const auto query = request.query();
        const auto item = [&](const char* name) {
            const auto it = query.find(name);
            return it == query.end() ? std::string() : it->second;
        };
        std::unique_lock lock(state.mutex);
        if (!state.running) return exchange.closeConnection();
        state.asked.push_back({endpoint, query, request.headers});
        if (item("u") != state.username || item("t") != md5Hex(state.password + item("s")))
            return exchange.respond(200, failed(40, "Wrong username or password"));

        const auto findAlbum = [&](const std::string& id) -> const Album* {
            for (const auto& album : state.albums)
                if (album.id == id) return &album;
            return nullptr;
        };
        const auto findTrack = [&](const std::string& id) -> const Track* {
            for (const auto& album : state.albums)
                for (const auto& track : album.tracks)
                    if (track.id == id) return &track;
            return nullptr;
        };

        if (endpoint == "ping") return exchange.respond(200, ok());
        if (endpoint == "getOpenSubsonicExtensions") return exchange.respond(200, ok(R"("openSubsonicExtensions":[])"));
        if (endpoint == "getArtists") {
            std::string artists;
            for (const auto& album : state.albums) {
                if (!artists.empty()) artists += ",";
                artists += R"({"id":)" + quoted(album.artistID) + R"(,"name":)" + quoted(album.artist) +
                           R"(,"albumCount":1})";
            }
            return exchange.respond(200, ok(R"("artists":{"index":[{"name":"A","artist":[)" + artists + "]}]}"));
        }
        if (endpoint == "getAlbumList2") {
            std::string albums;
            if (item("offset").empty() || item("offset") == "0")
                for (const auto& album : state.albums) albums += (albums.empty() ? "" : ",") + albumJson(state, album);
            return exchange.respond(200, ok(R"("albumList2":{"album":[)" + albums + "]}"));
        }
        if (endpoint == "getAlbum") {
            const Album* album = findAlbum(item("id"));
            if (!album) return exchange.respond(200, failed(70, "Album not found"));
            std::string songs;
            for (const auto& track : album->tracks) songs += (songs.empty() ? "" : ",") + songJson(*album, track);
            auto body = albumJson(state, *album);
            body.pop_back();
            return exchange.respond(200, ok(R"("album":)" + body + R"(,"song":[)" + songs + "]}"));
        }
        if (endpoint == "getScanStatus") {
            if (state.scanStatus == ScanStatus::subsonicError)
                return exchange.respond(200, failed(0, "Not implemented"));
            std::size_t songs = 0;
            for (const auto& album : state.albums) songs += album.tracks.size();
            return exchange.respond(200, ok(R"("scanStatus":{"scanning":false,"count":)" + std::to_string(songs) +
                                            R"(,"lastScan":"2024-03-04T05:06:07Z"})"));
        }
        if (endpoint == "stream" || endpoint == "download") {
            const Track* track = findTrack(item("id"));
            if (!track) return exchange.respond(404, "not found");
            if (state.heldStreams.contains(item("id"))) {
                ++state.waitingStreams;
                state.streamsReleased.wait_for(lock, std::chrono::seconds(30),
                                               [&] { return !state.heldStreams.contains(item("id")); });
                --state.waitingStreams;
            }
            // The body is sent without the lock: a slow reader holds up no other request.
            const std::string bytes = track->bytes;
            const std::string contentType = track->contentType;
            const auto range = request.header("Range");
            if (state.rangeDelay.count() > 0 && range && range->starts_with("bytes=") &&
                !range->starts_with("bytes=0-")) {
                ++state.delayedRangeReads;
                const auto delay = state.rangeDelay;
                // The link's latency, not a wait for a state: other requests go on meanwhile.
                lock.unlock();
                std::this_thread::sleep_for(delay);
                return serveBytes(bytes, contentType, request, exchange);
            }
            lock.unlock();
            return serveBytes(bytes, contentType, request, exchange);
        }
        if (endpoint == "star") {
            if (!item("albumId").empty()) state.starred.push_back(item("albumId"));
            return exchange.respond(200, ok());
        }
        if (endpoint == "unstar") {
            std::erase(state.starred, item("albumId"));
            return exchange.respond(200, ok());
        }
        if (endpoint == "getStarred2") {
            std::string albums;
            for (const auto& id : state.starred)
                if (const Album* album = findAlbum(id)) albums += (albums.empty() ? "" : ",") + albumJson(state, *album);
            return exchange.respond(200, ok(R"("starred2":{"album":[)" + albums + "]}"));
        }
        if (endpoint == "scrobble") return exchange.respond(200, ok());
        if (endpoint == "getCoverArt") {
            const auto cover = state.covers.find(item("id"));
            if (cover == state.covers.end()) return exchange.respond(404, "not found");
            const std::string bytes = cover->second;
            if (!state.heldCovers.contains(item("id")))
                return exchange.respond(200, bytes, {{"Content-Type", "image/png"}});
            ++state.waitingCovers;
            exchange.beginResponse(200, bytes.size(), {{"Content-Type", "image/png"}});
            std::size_t sent = 0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (state.heldCovers.contains(item("id")) && sent + 1 < bytes.size() &&
                   std::chrono::steady_clock::now() < until) {
                lock.unlock();
                exchange.sendBodyPart(std::string_view(bytes).substr(sent++, 1));
                lock.lock();
                state.coversReleased.wait_for(lock, std::chrono::seconds(1));
            }
            --state.waitingCovers;
            lock.unlock();
            return exchange.sendBodyPart(std::string_view(bytes).substr(sent));
        }
        exchange.respond(404, "not found");
    }

    std::shared_ptr<State> state_;
    std::unique_ptr<http::LoopbackHttpServer> server_;
};

}  // namespace nadrel::testing

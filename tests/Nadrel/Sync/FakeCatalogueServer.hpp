#pragma once

#include "Nadrel/Diagnostics/Digests.hpp"
#include "tests/Nadrel/Server/FakeSubsonicServer.hpp"
#include "tests/Support/LoopbackHttpServer.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel::testing {

/// A Subsonic server on a loopback address (127.0.0.1 by default, any
/// 127.0.0.x for a second route) that serves a generated catalogue of any
/// size: "ping", "getOpenSubsonicExtensions", "getArtists", "getAlbumList2"
/// (paged by offset and size, alphabetical) and "getScanStatus", each with
/// or without ".view". It checks the salted token like a real server and
/// lets a test replace any endpoint's reply, make the album list ignore the
/// offset, or watch each album-page request as it arrives.
class FakeCatalogueServer {
public:
    using Reply = FakeSubsonicServer::Reply;
    /// Returns a reply to send instead of the catalogue's, or none.
    using Override = std::function<std::optional<Reply>(const http::LoopbackRequest&)>;

    struct Options {
        std::string username = "ann";
        std::string password = "sesame";
        std::int64_t albumCount = 0;
        std::int64_t artistCount = 0;
        /// Appended to every album's name, for catalogues of long names.
        std::string namePadding;
        std::string loopbackAddress = "127.0.0.1";
        std::optional<http::TlsIdentity> tls;
    };

    explicit FakeCatalogueServer(Options options) : options_(std::move(options)) {
        albums_.reserve(static_cast<std::size_t>(options_.albumCount));
        for (std::int64_t index = 0; index < options_.albumCount; ++index) albums_.push_back(albumJson(index));
        server_ = std::make_unique<http::LoopbackHttpServer>(
            [this](const http::LoopbackRequest& request, http::LoopbackExchange& exchange) { serve(request, exchange); },
            options_.tls, options_.loopbackAddress);
    }

    std::string origin() const { return server_->origin(); }

    static std::string albumID(std::int64_t index) { return "al-" + padded(index, 6); }

    /// Replaces the endpoint's (name without ".view") replies while it
    /// returns one.
    void override(const std::string& endpoint, Override handler) {
        std::lock_guard lock(mutex_);
        overrides_[endpoint] = std::move(handler);
    }
    void clearOverride(const std::string& endpoint) {
        std::lock_guard lock(mutex_);
        overrides_.erase(endpoint);
    }
    /// The scan status member ("scanStatus":{...}), or none to answer
    /// without one.
    void setScanStatus(std::optional<std::string> member) {
        std::lock_guard lock(mutex_);
        scanStatus_ = std::move(member);
    }
    /// Grows (or shrinks) the catalogue to `count` albums, as a scan on the
    /// server would.
    void setAlbumCount(std::int64_t count) {
        std::lock_guard lock(mutex_);
        albums_.resize(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
        for (std::int64_t index = options_.albumCount; index < count; ++index)
            albums_[static_cast<std::size_t>(index)] = albumJson(index);
        options_.albumCount = static_cast<std::int64_t>(albums_.size());
    }
    /// Every album-list request answers the first page.
    void setIgnoresOffset(bool ignores) {
        std::lock_guard lock(mutex_);
        ignoresOffset_ = ignores;
    }

    /// Endpoint names (without ".view") in the order asked.
    std::vector<std::string> endpointsAsked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    std::int64_t count(const std::string& endpoint) const {
        std::lock_guard lock(mutex_);
        return std::count(asked_.begin(), asked_.end(), endpoint);
    }
    /// The offsets of the album-list requests, in order.
    std::vector<std::int64_t> pageOffsets() const {
        std::lock_guard lock(mutex_);
        return offsets_;
    }

    /// The album-list reply for one page, exactly as served.
    std::string pageBody(std::int64_t offset, std::int64_t size) const {
        std::lock_guard lock(mutex_);
        std::string body = R"("albumList2":{"album":[)";
        const auto end = std::min<std::int64_t>(options_.albumCount, offset + std::max<std::int64_t>(size, 0));
        for (auto index = std::max<std::int64_t>(offset, 0); index < end; ++index) {
            if (index > offset) body += ',';
            body += albums_[static_cast<std::size_t>(index)];
        }
        return FakeSubsonicServer::ok(body + "]}");
    }

private:
    /// Zero-padded so that names sort as the numbers do.
    static std::string padded(std::int64_t index, std::size_t width) {
        auto digits = std::to_string(index);
        return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
    }
    static std::string artistName(std::int64_t index) { return "Artist " + padded(index, 5); }

    std::string albumJson(std::int64_t index) const {
        const auto artist = options_.artistCount > 0 ? index % options_.artistCount : 0;
        return R"({"id":")" + albumID(index) + R"(","name":"Album )" + padded(index, 6) + options_.namePadding + R"(","artist":")" + artistName(artist) +
               R"(","artistId":"ar-)" + std::to_string(artist) + R"(","year":)" + std::to_string(1960 + index % 60) +
               R"(,"genre":"Jazz","coverArt":")" + albumID(index) + R"(","songCount":)" +
               std::to_string(8 + index % 7) + R"(,"duration":)" + std::to_string(1800 + index % 900) +
               R"(,"created":"2024-01-02T03:04:05Z"})";
    }

    std::string artistsBody() const {
        std::string members = R"("artists":{"index":[{"name":"A","artist":[)";
        for (std::int64_t index = 0; index < options_.artistCount; ++index) {
            if (index > 0) members += ',';
            members += R"({"id":"ar-)" + std::to_string(index) + R"(","name":")" + artistName(index) +
                       R"(","albumCount":3})";
        }
        return FakeSubsonicServer::ok(members + "]}]}");
    }

    void serve(const http::LoopbackRequest& request, http::LoopbackExchange& exchange) {
        std::string endpoint = FakeSubsonicServer::endpointOf(request);
        if (endpoint.ends_with(".view")) endpoint.resize(endpoint.size() - 5);
        const auto query = request.query();
        const auto item = [&](const char* name) {
            const auto it = query.find(name);
            return it == query.end() ? std::string() : it->second;
        };
        Override handler;
        std::optional<std::string> scanStatus;
        bool ignoresOffset = false;
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(endpoint);
            if (endpoint == "getAlbumList2") offsets_.push_back(std::stoll("0" + item("offset")));
            if (const auto it = overrides_.find(endpoint); it != overrides_.end()) handler = it->second;
            scanStatus = scanStatus_;
            ignoresOffset = ignoresOffset_;
        }
        if (item("u") != options_.username || item("t") != md5Hex(options_.password + item("s")))
            return exchange.respond(200, FakeSubsonicServer::failed(40, "Wrong username or password"));
        if (handler) {
            if (const auto reply = handler(request)) {
                switch (reply->mode) {
                    case Reply::Mode::stall: return exchange.stallUntilStopped();
                    case Reply::Mode::close: return exchange.closeConnection();
                    default: return exchange.respond(reply->status, reply->body, reply->headers);
                }
            }
        }
        if (endpoint == "ping") return exchange.respond(200, FakeSubsonicServer::ok());
        if (endpoint == "getOpenSubsonicExtensions")
            return exchange.respond(200, FakeSubsonicServer::ok(R"("openSubsonic":true,"openSubsonicExtensions":["songLyrics"])"));
        if (endpoint == "getArtists") return exchange.respond(200, artistsBody());
        if (endpoint == "getAlbumList2") {
            const auto offset = ignoresOffset ? 0 : std::stoll("0" + item("offset"));
            return exchange.respond(200, pageBody(offset, std::stoll("0" + item("size"))));
        }
        if (endpoint == "getScanStatus")
            return exchange.respond(200, FakeSubsonicServer::ok(scanStatus ? *scanStatus : std::string()));
        exchange.respond(404, "not found");
    }

    Options options_;
    std::vector<std::string> albums_;
    mutable std::mutex mutex_;
    std::map<std::string, Override> overrides_;
    std::optional<std::string> scanStatus_;
    bool ignoresOffset_ = false;
    std::vector<std::string> asked_;
    std::vector<std::int64_t> offsets_;
    std::unique_ptr<http::LoopbackHttpServer> server_;
};

/// The run-time test CA and a server identity for 127.0.0.1 and 127.0.0.2,
/// made once per test program.
inline const http::TestCertificates& sharedTestCertificates() {
    static const http::TestCertificates certificates = http::makeTestCertificates();
    return certificates;
}

}  // namespace nadrel::testing

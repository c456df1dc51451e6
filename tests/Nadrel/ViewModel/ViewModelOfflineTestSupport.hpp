#pragma once

// A view model on the core harness with the artwork pipeline (a real cache
// and repository over a fake transport, own diagnostics), an offline store
// the test can reach, and a Subsonic server on loopback for album tracks
// and track downloads.

#include "tests/Nadrel/Server/FakeSubsonicServer.hpp"
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"

#include "Nadrel/Artwork/ArtworkCache.hpp"
#include "Nadrel/Artwork/ArtworkDiagnostics.hpp"
#include "Nadrel/Artwork/ArtworkRepository.hpp"
#include "Nadrel/Artwork/ArtworkTransport.hpp"
#include "Nadrel/Library/LibraryHome.hpp"
#include "Platform/Image/ImageCodec.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace nadrel {

/// Sets the state that other topics' operations (sessions, presentation,
/// album detail) would set, so these tests do not depend on them.
class ViewModelOfflineTestAccess {
public:
    static void installSession(LibraryViewModel& vm, const NadrelServer& server, const NavidromeClient& client) {
        vm.activeServer_ = server;
        vm.client_ = client;
    }
    static void dropSession(LibraryViewModel& vm) {
        vm.activeServer_.reset();
        vm.client_.reset();
    }
    static void setPresentation(LibraryViewModel& vm, std::vector<Album> albums, std::vector<Artist> artists = {}) {
        vm.presentation_.emplace(1, 1, std::move(albums), std::move(artists), LibraryHome{});
    }
    static void setSelectedAlbum(LibraryViewModel& vm, const Album& album) { vm.selectedAlbum_ = album; }
    static void setDetailTracks(LibraryViewModel& vm, std::vector<Track> tracks) { vm.detailTracks_ = std::move(tracks); }
    static void setStorageLimit(LibraryViewModel& vm, std::int64_t bytes) { vm.offlineStorageLimitBytes_ = bytes; }
};

namespace testing {

/// A square gradient picture, `side` pixels, as JPEG bytes: busy enough
/// that the cache takes it for a cover.
inline std::string viewModelCoverJpeg(int side = 600) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            auto* p = rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(side) +
                                     static_cast<std::size_t>(x)) * 4;
            p[0] = static_cast<std::uint8_t>(255 * x / side);
            p[1] = static_cast<std::uint8_t>(255 * y / side);
            p[2] = static_cast<std::uint8_t>((x * y) % 256);
            p[3] = 255;
        }
    return image::encodeJpeg(image::Image(side, side, std::move(rgba)), 90);
}

/// Holds every cover request until the test answers it (main thread only).
class ViewModelArtworkTransport final : public ArtworkTransport {
public:
    struct Pending {
        http::HttpRequest request;
        bool isArtist = false;
        std::function<void(Result)> done;
    };

    void send(http::HttpRequest request, bool isArtist, std::stop_token, std::function<void(Result)> done) override {
        pending_.push_back(Pending{std::move(request), isArtist, std::move(done)});
        ++sent_;
    }
    std::size_t pendingCount() const { return pending_.size(); }
    std::size_t sent() const { return sent_; }
    const Pending& pending(std::size_t index) const { return pending_.at(index); }
    /// The cover id the pending request asks for.
    std::string pendingID(std::size_t index) const {
        const auto& url = pending_.at(index).request.url();
        auto at = url.find("?id=");
        if (at == std::string::npos) at = url.find("&id=");
        const auto start = at == std::string::npos ? url.size() : at + 4;
        return url.substr(start, url.find('&', start) - start);
    }
    void respond(std::size_t index, int status, std::string body) {
        auto pending = std::move(pending_.at(index));
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
        Result result;
        result.response.statusCode = status;
        result.response.body = std::move(body);
        pending.done(std::move(result));
    }

private:
    std::vector<Pending> pending_;
    std::size_t sent_ = 0;
};

inline Album offlineAlbum(const std::string& id, const std::string& title, const std::string& serverID = "s1",
                          std::optional<std::string> cover = std::nullopt) {
    Album album;
    album.id = id;
    album.serverID = serverID;
    album.title = title;
    album.artistName = "Artist";
    album.coverArtID = std::move(cover);
    return album;
}

inline Track offlineTrack(const std::string& id, const std::string& albumID, std::optional<std::int64_t> size = {},
                          const std::string& serverID = "s1") {
    Track track;
    track.id = id;
    track.albumID = albumID;
    track.serverID = serverID;
    track.title = "Track " + id;
    track.discNumber = 1;
    track.trackNumber = 1;
    track.byteSize = size;
    return track;
}

/// The fixture of the artwork, offline and download tests.
class ViewModelOfflineFixture : public ::testing::Test {
protected:
    ViewModelOfflineFixture() {
        // Tracks and covers come from the loopback server; a session is
        // installed by tests that need one.
        server.on("getAlbum.view", [this](const http::LoopbackRequest& request) {
            const auto id = request.query().at("id");
            std::string songs;
            for (const auto& [trackID, body] : albumSongs[id]) {
                if (!songs.empty()) songs += ",";
                songs += R"({"id":")" + trackID + R"(","title":")" + trackID + R"(","size":)" +
                         std::to_string(body.size()) + "}";
            }
            return FakeSubsonicServer::Reply{200, FakeSubsonicServer::ok(R"("album":{"id":")" + id + R"(","song":[)" +
                                                                         songs + "]}")};
        });
        server.on("download.view", [this](const http::LoopbackRequest& request) {
            const auto id = request.query().at("id");
            ++downloadsAsked;
            if (stallDownloads) return FakeSubsonicServer::Reply{200, "", FakeSubsonicServer::Reply::Mode::stall};
            if (failDownloads) return FakeSubsonicServer::Reply{500, "no"};
            return FakeSubsonicServer::Reply{200, trackBodies.count(id) ? trackBodies.at(id) : std::string("x")};
        });
    }

    ~ViewModelOfflineFixture() override {
        // Stop running downloads before the server and the pool go.
        if (viewModel)
            for (const auto& album : startedAlbums) viewModel->cancelDownload(album);
        harness.drainUntil([this] { return blockingInFlight == 0; });
        harness.viewModel.reset();
        viewModel.reset();
        // Repository steps and late completions may still be queued.
        harness.drainUntil([this] { return blockingInFlight == 0 && harness.main.pending() == 0; });
    }

    LibraryViewModel& make() {
        auto d = harness.dependencies();
        d.runBlocking = [this](std::function<void()> job) {
            ++blockingInFlight;
            harness.pool.submit([this, job = std::move(job)](std::stop_token) {
                job();
                --blockingInFlight;
            });
        };
        d.offlineDownloads = manager;
        d.artworkRepository = repository;
        d.artworkDiagnostics = &diagnostics;
        harness.viewModel = LibraryViewModel::create(std::move(d));
        viewModel = harness.viewModel;
        viewModel->setArtworkCache(cache.get());
        return *viewModel;
    }

    NavidromeClient client() const {
        return NavidromeClient{server.origin(), {"user", "secret"}, {}, "lan", harness.httpSession};
    }
    void connect(const std::string& serverID = "s1") {
        ViewModelOfflineTestAccess::installSession(*viewModel, NadrelServer{serverID, server.origin(), "user", "S", {}},
                                                   client());
    }

    template <typename Condition>
    bool drainUntil(Condition&& condition) {
        return harness.drainUntil(std::forward<Condition>(condition));
    }
    template <typename Start>
    bool runToEnd(Start&& start) {
        return harness.runToEnd(std::forward<Start>(start));
    }

    /// The artwork statistics line's field (e.g. "skipped") since the last
    /// call, as "key:count,..." or "-".
    std::string artworkStats(const std::string& field) {
        harness.settings->set("nadrel.diagnostics.verbose", true);
        diagnostics.recordMemoryHit();  // a window without loads writes no line
        const auto before = harness.capture.lines().size();
        diagnostics.emitStats();
        const auto lines = harness.capture.lines();
        for (auto i = lines.size(); i > before; --i) {
            const auto& line = lines[i - 1];
            const auto at = line.find(" " + field + "=");
            if (line.find("[artwork][stats]") == std::string::npos || at == std::string::npos) continue;
            const auto start = at + field.size() + 2;
            return line.substr(start, line.find(' ', start) - start);
        }
        return "<no line>";
    }

    /// Commits an album in the store the way a finished download does.
    void commitOffline(const Album& album, const std::string& body = "0123456789",
                       const std::optional<std::string>& artwork = std::nullopt) {
        const auto staging = store->beginStaging(album.id, album.serverID);
        files::writeAtomically(staging / "t.media", body);
        store->setState(album.id, album.serverID, OfflineDownloadStore::State::verifying);
        store->commit(album.id, album.serverID, {{"t", "t.media"}}, album,
                      std::vector<Track>{offlineTrack("t", album.id, static_cast<std::int64_t>(body.size()),
                                                      album.serverID)},
                      artwork);
    }

    ViewModelHarness harness;
    FakeSubsonicServer server{"user", "secret"};
    std::map<std::string, std::string> trackBodies;
    std::map<std::string, std::map<std::string, std::string>> albumSongs;
    std::atomic<bool> stallDownloads{false};
    std::atomic<bool> failDownloads{false};
    std::atomic<int> downloadsAsked{0};
    std::atomic<int> blockingInFlight{0};
    std::vector<Album> startedAlbums;

    ArtworkDiagnostics diagnostics{harness.clock};
    std::shared_ptr<ArtworkCache> cache =
        std::make_shared<ArtworkCache>(harness.folder.path() / "caches", 240, diagnostics, harness.clock);
    ViewModelArtworkTransport transport;
    std::shared_ptr<ArtworkRepository> repository = ArtworkRepository::make(
        {*cache, *harness.scheduler, transport, diagnostics,
         [this](std::function<void()> step) { harness.main.post(std::move(step)); }, harness.clock});
    std::shared_ptr<OfflineDownloadStore> store =
        std::make_shared<OfflineDownloadStore>(harness.folder.path() / "Offline", harness.clock);
    std::shared_ptr<OfflineDownloadManager> manager =
        std::make_shared<OfflineDownloadManager>(store, harness.scheduler, harness.httpSession);
    std::shared_ptr<LibraryViewModel> viewModel;
};

}  // namespace testing
}  // namespace nadrel

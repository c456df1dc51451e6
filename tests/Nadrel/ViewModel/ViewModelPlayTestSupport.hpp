/*
 * SetUp builds a view model on the harness's dependencies with its own offline download manager,
 * then attaches the scripted DSD factory and the hand-off observer. A test usually calls connect,
 * fills the index with seed or the disk with commitOffline, scripts track lists with serveAlbum,
 * then drives the view model and reads what was recorded. The album reply handlers run on the fake
 * server's threads, so their bodies and gate sit in shared objects. TearDown opens the gate first
 * and then waits for the view model to be released.
 */
#pragma once

// The fixture of the search, album detail, playback and hook tests: the
// core harness with an offline store the test can commit albums into, a
// Subsonic fake for album details and streams, a scripted DSD factory and
// a record of the scrobbles and large covers the play paths hand on.

#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"

#include "Nadrel/Library/LibraryHome.hpp"
#include "Nadrel/ViewModel/DSDSourceFactory.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Sqlite/SqliteConnection.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

namespace nadrel::testing {

/// A DSD factory whose answers the test scripts; it records each call and
/// whether it ran on the main thread.
class ScriptedDSDSources final : public DSDSourceFactory {
public:
    explicit ScriptedDSDSources(MainExecutor& main) : main_(main) {}

    // Reports 16 bytes but reads as empty, which is enough here because makeDSDSource asks for
    // nothing but the length. The flag is atomic so that a test can read it while another thread
    // closes the source.
    struct ClosingBytes final : sorvan::SVCoreRandomAccessByteSource {
        std::uint64_t length() const noexcept override { return 16; }
        std::vector<std::uint8_t> read(std::uint64_t, std::ptrdiff_t) override { return {}; }
        void close() noexcept override { closed = true; }
        std::atomic<bool> closed{false};
    };
    // The bytes are reduced to their length, so a recorded call does not keep the source itself
    // alive.
    struct SourceCall {
        std::uint64_t byteLength = 0;
        sorvan::SVCoreAudioDeviceCapability capability;
        SourceFormatFacts declared;
        sorvan::SVCorePCMSourceTransport transport;
    };

    // The call is recorded before the script decides whether to throw, so failed renderings count
    // too: one success and two failures leave three entries. The returned path is whatever the
    // test put in renderedFile; no file is created there.
    std::filesystem::path renderedWAV(const std::filesystem::path& dsdFile, const std::string& renderingID) override {
        note();
        std::lock_guard lock(mutex);
        renderings.emplace_back(dsdFile, renderingID);
        if (!renderSucceeds) throw std::runtime_error("rendering failed");
        return renderedFile;
    }
    // Records URL and headers even when the probe then fails. After a failure lastRemote still
    // points at the source of the last successful call, or is null if there was none.
    std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> openRemoteRange(const std::string& url,
                                                                         const CustomHTTPHeaders& headers) override {
        note();
        std::lock_guard lock(mutex);
        remoteURLs.push_back(url);
        remoteHeaders.push_back(headers);
        if (!probeSucceeds) throw std::runtime_error("probe answered 200");
        lastRemote = std::make_shared<ClosingBytes>();
        return lastRemote;
    }
    // The bytes must not be null, since their length is read before the scripted failure. They are
    // neither kept nor closed here, so a ClosingBytes shows closed only if the caller closes it.
    std::shared_ptr<PCMSource> makeDSDSource(std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> bytes,
                                             const sorvan::SVCoreAudioDeviceCapability& capability,
                                             const SourceFormatFacts& declared,
                                             const sorvan::SVCorePCMSourceTransport& transport) override {
        note();
        std::lock_guard lock(mutex);
        sources.push_back({bytes->length(), capability, declared, transport});
        if (!headerReadable) throw std::runtime_error("corrupt DSD header");
        return fakeSource();
    }

    // Held while a call reads its script and writes its records. A test that reads the records
    // without it must first let the running calls finish.
    std::mutex mutex;
    bool renderSucceeds = true;
    bool probeSucceeds = true;
    bool headerReadable = true;
    std::filesystem::path renderedFile;
    std::vector<std::pair<std::filesystem::path, std::string>> renderings;
    std::vector<std::string> remoteURLs;
    std::vector<CustomHTTPHeaders> remoteHeaders;
    std::shared_ptr<ClosingBytes> lastRemote;
    std::vector<SourceCall> sources;
    std::atomic<int> callsOnMain{0};

private:
    // Runs first in all three overrides, before the mutex is taken, which is why the counter is
    // atomic. A call that goes on to throw is counted as well.
    void note() {
        if (main_.isCurrent()) ++callsOnMain;
    }
    // The executor must outlive this factory, which the view model also shares.
    MainExecutor& main_;
};

class ViewModelPlayFixture : public ::testing::Test {
protected:
    static constexpr const char* kServerID = "s1";

    void SetUp() override {
        server.on("stream.view", FakeSubsonicServer::Reply{200, "audio-bytes"});
        auto d = harness.dependencies();
        // The fixture and the manager share one store, so what commitOffline writes is what the
        // view model finds.
        offlineStore = std::make_shared<OfflineDownloadStore>(harness.folder / "PlayOffline", harness.clock);
        d.offlineDownloads = std::make_shared<OfflineDownloadManager>(offlineStore, harness.scheduler,
                                                                      harness.httpSession);
        harness.viewModel = LibraryViewModel::create(std::move(d));
        // A plain pointer for short test code; the harness owns the view model, and TearDown
        // clears this one before releasing it.
        vm = harness.viewModel.get();
        vm->setDSDSourceFactory(dsd);
        LibraryViewModel::PlaybackHandoffObserver observer;
        // Both callbacks capture the fixture, so the view model must be gone before the fixture
        // is. They keep copies of the track and album.
        observer.scrobble = [this](const Track& track, const Album& album) { scrobbles.emplace_back(track, album); };
        observer.largeCover = [this](const Album& album, std::int64_t size) { covers.emplace_back(album, size); };
        vm->observePlaybackHandoffs(std::move(observer));
    }

    // The credentials must match those the fake server is constructed with.
    NavidromeClient client(const std::string& origin) const {
        return NavidromeClient{origin, {"listener", "secret-pw"}, {}, "lan", harness.httpSession};
    }
    NavidromeClient client() const { return client(server.origin()); }

    /// Installs a session of the fake server as "s1".
    void connect(std::optional<NavidromeClient> publicClient = std::nullopt,
                 std::optional<NavidromeClient> sessionClient = std::nullopt, bool transcodeOffset = true) {
        // The session client defaults to the fake server's address, while the public client stays
        // absent unless given. A test passes transcodeOffset as false to make a start that needs
        // seekable transcoding fail.
        LibrarySyncCoordinator::Result result{
            NadrelServer{kServerID, server.origin(), "listener", "Fake", std::nullopt},
            sessionClient ? *sessionClient : client(), std::move(publicClient),
            CoordinatorFixture::capabilities(transcodeOffset), sorvan::SVStreamingPolicy::defaultPolicy()};
        vm->installSession(result);
    }

    // Title and artist derive from the ID, so album "a" is "Album a" by "Artist a"; the tests
    // spell out these texts.
    static Album album(const std::string& id, const std::string& server = kServerID, std::string title = {}) {
        Album value;
        value.id = id;
        value.serverID = server;
        value.title = title.empty() ? "Album " + id : std::move(title);
        value.artistName = "Artist " + id;
        value.genres = {"Rock"};
        return value;
    }
    // The codec is passed on as given, so a test can hand in an untidy one such as " .DSF ".
    static Track track(const std::string& id, const std::string& albumID, std::int64_t number = 1,
                       std::optional<std::string> codec = "flac") {
        Track value;
        value.id = id;
        value.albumID = albumID;
        value.serverID = kServerID;
        value.title = "Song " + id;
        value.discNumber = 1;
        value.trackNumber = number;
        value.duration = 200;
        value.sourceFormat = AudioFormatFacts{std::move(codec), std::nullopt, std::nullopt, std::nullopt};
        return value;
    }

    /// Commits the albums as the server's catalogue and publishes the
    /// presentation.
    void seed(const std::vector<Album>& albums, const std::string& serverID = kServerID) {
        const auto run = harness.database->beginSyncRun(serverID);
        harness.database->stagePage(albums, {}, run, 1);
        harness.database->commitStagedCatalog(run);
        // The reload is awaited, so the new catalogue is published when seed returns. A failed
        // ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->reloadLocalPresentation(false, done); }));
    }

    /// The server's getAlbum.view reply for the album of these tracks; while
    /// `gated`, replies wait until the test opens the gate.
    void serveAlbum(const std::string& albumID, const std::vector<Track>& tracks, bool gated = false) {
        // The JSON is joined by hand without escaping, so IDs, titles and codecs must not contain
        // quotes or backslashes. The tracks keep the order given, which lets a test serve them
        // unsorted.
        std::string songs;
        for (const auto& t : tracks) {
            if (!songs.empty()) songs += ",";
            songs += R"({"id":")" + t.id + R"(","title":")" + t.title + R"(","discNumber":)" +
                     std::to_string(t.discNumber) + R"(,"track":)" + std::to_string(t.trackNumber) +
                     R"(,"duration":200,"suffix":")" + t.sourceFormat.value_or(AudioFormatFacts{}).codec.value_or("") +
                     R"("})";
        }
        {
            // A handler from an earlier call may be reading at this moment. The bodies are kept
            // per album, but gated is one flag for the whole server, so the latest call decides
            // for every album.
            std::lock_guard lock(albumReplies->mutex);
            albumReplies->bodies[albumID] = FakeSubsonicServer::ok(R"("album":{"song":[)" + songs + "]}");
            albumReplies->gated = gated;
        }
        // The server's threads may answer after the test body; they hold the
        // replies and the gate themselves, never the fixture.
        server.on("getAlbum.view", [replies = albumReplies, gate = albumGate](const http::LoopbackRequest& request) {
            const auto query = request.query();
            const auto id = query.count("id") ? query.at("id") : std::string();
            std::string body;
            bool waits = false;
            {
                // Both values are copied out and the lock is dropped before the wait below; a
                // gated reply holding it would block serveAlbum and the other replies.
                std::lock_guard lock(replies->mutex);
                waits = replies->gated;
                // An album without a scripted list gets a Subsonic failure body, still sent with
                // HTTP status 200.
                body = replies->bodies.count(id) ? replies->bodies.at(id) : FakeSubsonicServer::failed(70, "Not found");
            }
            // The wait is bounded: if the gate stays shut, the reply goes out after 20 seconds.
            if (waits) gate->wait_for(std::chrono::seconds(20));
            return FakeSubsonicServer::Reply{200, body};
        });
    }
    // A promise can be set once and throws the second time, so the flag lets TearDown call this
    // after a test already has. An opened gate cannot be shut again.
    void openAlbumGate() {
        if (albumGateOpen) return;
        albumGateOpen = true;
        albumGateOpener.set_value();
    }
    void TearDown() override {
        // Replies still held at the gate go out now instead of after their time limit.
        openAlbumGate();
        // Nothing may keep the view model (and with it the index) alive
        // past the test: its folder is removed next.
        const std::weak_ptr<LibraryViewModel> weakViewModel = harness.viewModel;
        vm = nullptr;
        harness.viewModel.reset();
        EXPECT_TRUE(waitUntil([&] {
            harness.main.drain();
            return weakViewModel.expired();
        })) << "the view model outlives its test";
    }

    /// Commits an offline copy of the album with one file per track.
    std::filesystem::path commitOffline(const Album& value, const std::vector<Track>& tracks) {
        // Takes the store through the steps of a finished download: staging, files, verifying,
        // commit. The map holds names relative to the staging folder, so track t1 is stored as
        // t1.media.
        const auto staging = offlineStore->beginStaging(value.id, value.serverID);
        std::map<std::string, std::string> files;
        for (const auto& t : tracks) {
            files::writeAtomically(staging / (t.id + ".media"), "media of " + t.id);
            files[t.id] = t.id + ".media";
        }
        offlineStore->setState(value.id, value.serverID, OfflineDownloadStore::State::verifying);
        offlineStore->commit(value.id, value.serverID, files, value, tracks, std::nullopt);
        return *offlineStore->directory(value.id, value.serverID, "available");
    }

    std::size_t asked(const std::string& endpoint) const {
        std::size_t count = 0;
        for (const auto& name : server.endpointsAsked())
            if (name == endpoint) ++count;
        return count;
    }

    // Declared first and so destroyed last: the DSD factory below is initialised with a reference
    // to its main executor.
    ViewModelHarness harness;
    FakeSubsonicServer server{"listener", "secret-pw"};
    struct AlbumReplies {
        std::mutex mutex;
        std::map<std::string, std::string> bodies;
        bool gated = false;
    };
    std::shared_ptr<AlbumReplies> albumReplies = std::make_shared<AlbumReplies>();
    bool albumGateOpen = false;
    std::promise<void> albumGateOpener;
    // A shared future lets several replies wait at the same gate. It must be declared after the
    // promise, because its initialiser takes the promise's future.
    std::shared_ptr<std::shared_future<void>> albumGate =
        std::make_shared<std::shared_future<void>>(albumGateOpener.get_future().share());
    std::shared_ptr<OfflineDownloadStore> offlineStore;
    std::shared_ptr<ScriptedDSDSources> dsd = std::make_shared<ScriptedDSDSources>(harness.main);
    LibraryViewModel* vm = nullptr;
    std::vector<std::pair<Track, Album>> scrobbles;
    std::vector<std::pair<Album, std::int64_t>> covers;
};

}  // namespace nadrel::testing

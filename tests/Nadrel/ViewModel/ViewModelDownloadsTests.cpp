#include "tests/Nadrel/ViewModel/ViewModelOfflineTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

namespace nadrel::testing {
namespace {

using State = OfflineDownloadStore::State;

class ViewModelDownloadTest : public ViewModelOfflineFixture {
protected:
    Album album = offlineAlbum("a1", "Blue Train");
    std::vector<Track> tracks{offlineTrack("t1", "a1", 7), offlineTrack("t2", "a1", 5)};

    ViewModelDownloadTest() {
        trackBodies = {{"t1", "seven!!"}, {"t2", "five!"}};
        startedAlbums = {album};
    }
    LibraryViewModel& ready() {
        auto& vm = make();
        connect();
        ViewModelOfflineTestAccess::setDetailTracks(vm, tracks);
        return vm;
    }
    bool ended(LibraryViewModel& vm) {
        return drainUntil([&] { return !vm.isDownloading(album) && blockingInFlight == 0; });
    }
};

TEST_F(ViewModelDownloadTest, DownloadShowsProgressCommitsAndRefreshes) {
    auto& vm = ready();
    vm.downloadSelectedAlbum(album);
    EXPECT_EQ(vm.nowPlayingText(), "Downloading Blue Train…");
    ASSERT_EQ(vm.downloadProgress().count("a1"), 1u);
    EXPECT_EQ(vm.downloadProgress().at("a1"), (AlbumDownloadProgress{0, 2, 12, 0}));
    EXPECT_EQ(vm.downloadProgress().at("a1").percentText(), "0%");

    ASSERT_TRUE(ended(vm));
    EXPECT_EQ(vm.nowPlayingText(), "Blue Train available offline");
    EXPECT_TRUE(vm.downloadProgress().empty());
    EXPECT_EQ(vm.offlineStates().at("a1"), State::available);
    ASSERT_EQ(vm.offlineAlbums().size(), 1u);
    EXPECT_EQ(vm.offlineAlbums()[0].title, "Blue Train");
    EXPECT_EQ(vm.errorMessage(), std::nullopt);
    EXPECT_FALSE(store->artworkURL("a1", "s1")) << "an album without a cover id has no artwork file";
}

TEST_F(ViewModelDownloadTest, CoverIsSavedAsPngAndAFailedCoverDoesNotStopTheDownload) {
    struct Row {
        const char* name;
        int status;
        bool saved;
    };
    for (const Row row : {Row{"cover loads", 200, true}, Row{"cover fails", 500, false}}) {
        SCOPED_TRACE(row.name);
        auto& vm = viewModel ? *viewModel : ready();
        album = offlineAlbum(row.saved ? "a1" : "a2", "Blue Train", "s1", std::string("cover-") + row.name);
        tracks = {offlineTrack("t1", album.id, 7)};
        ViewModelOfflineTestAccess::setDetailTracks(vm, tracks);
        vm.downloadSelectedAlbum(album);
        ASSERT_TRUE(drainUntil([&] { return transport.pendingCount() == 1; }));
        transport.respond(0, row.status, row.status == 200 ? viewModelCoverJpeg() : std::string());
        ASSERT_TRUE(ended(vm));
        EXPECT_EQ(vm.nowPlayingText(), "Blue Train available offline");
        const auto artwork = store->artworkURL(album.id, "s1");
        ASSERT_EQ(artwork.has_value(), row.saved);
        if (artwork) {
            const auto bytes = files::readFile(*artwork);
            ASSERT_TRUE(bytes);
            EXPECT_EQ(bytes->substr(0, 4), "\x89PNG");
        }
    }
}

TEST_F(ViewModelDownloadTest, RefusalsNeedAClientAndTheAlbumsOwnTracks) {
    struct Row {
        const char* name;
        bool connected;
        std::vector<Track> detail;
        const char* code;
        const char* message;
    };
    const std::vector<Row> rows{
        {"no client", false, tracks, "notConnected", "Connect to Navidrome before downloading."},
        {"no tracks yet", true, {}, "detailsPending", "Wait for the album details to load before downloading."},
        {"another album's tracks", true, {offlineTrack("b1", "b"), offlineTrack("b2", "b")}, "detailsPending",
         "Wait for the album details to load before downloading."},
    };
    auto& vm = make();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        vm.dismissError();
        if (row.connected) connect();
        ViewModelOfflineTestAccess::setDetailTracks(vm, row.detail);
        vm.downloadSelectedAlbum(album);
        ASSERT_TRUE(vm.errorMessage());
        EXPECT_EQ(vm.errorMessage()->diagnosticCode, row.code);
        EXPECT_EQ(vm.errorMessage()->title, "Download incomplete");
        EXPECT_EQ(vm.errorMessage()->message, row.message);
        EXPECT_FALSE(vm.isDownloading(album));
        EXPECT_TRUE(vm.downloadProgress().empty());
        EXPECT_EQ(vm.nowPlayingText(), "Nothing playing");
    }
    EXPECT_EQ(harness.linesWith("logic-error code=detailsPending").size(), 2u);
    EXPECT_EQ(downloadsAsked, 0);
}

TEST_F(ViewModelDownloadTest, FailureAlertsAndCancellationPausesQuietly) {
    auto& vm = ready();
    failDownloads = true;
    vm.downloadSelectedAlbum(album);
    ASSERT_TRUE(ended(vm));
    EXPECT_EQ(vm.nowPlayingText(), "Download failed");
    ASSERT_TRUE(vm.errorMessage());
    EXPECT_EQ(*vm.errorMessage(), NadrelUserFacingError(NadrelUserFacingError::Kind::unknown))
        << "an invalid reply has the kind unknown";
    EXPECT_TRUE(vm.downloadProgress().empty());
    EXPECT_EQ(store->states("s1").at("a1"), State::downloading) << "left for a later resume";

    vm.dismissError();
    failDownloads = false;
    stallDownloads = true;
    const int before = downloadsAsked;
    vm.downloadSelectedAlbum(album);
    ASSERT_TRUE(drainUntil([&] { return downloadsAsked > before; }));
    vm.cancelDownload(album);
    EXPECT_FALSE(vm.isDownloading(album));
    EXPECT_TRUE(vm.downloadProgress().empty());
    ASSERT_TRUE(drainUntil([&] { return blockingInFlight == 0; }));
    EXPECT_EQ(vm.nowPlayingText(), "Download paused") << "the stopped transfer's error is a cancellation too";
    EXPECT_EQ(vm.errorMessage(), std::nullopt);
}

TEST_F(ViewModelDownloadTest, CancelledTaskLeavesItsReplacementsEntriesAlone) {
    auto& vm = ready();
    stallDownloads = true;
    vm.downloadSelectedAlbum(album);
    ASSERT_TRUE(drainUntil([&] { return downloadsAsked > 0; }));
    vm.cancelDownload(album);
    vm.downloadSelectedAlbum(album);  // a new start before the old task has ended
    EXPECT_EQ(vm.nowPlayingText(), "Downloading Blue Train…");
    ASSERT_TRUE(drainUntil([&] { return vm.nowPlayingText() == "Download paused"; })) << "the old task ends";

    EXPECT_TRUE(vm.isDownloading(album)) << "the replacement's task is still recorded";
    EXPECT_EQ(vm.downloadProgress().count("a1"), 1u);
    const int asked = downloadsAsked;
    vm.downloadSelectedAlbum(album);
    harness.main.drain();
    EXPECT_EQ(vm.nowPlayingText(), "Download paused") << "a third start is refused while the second runs";
    EXPECT_EQ(downloadsAsked, asked);
}

TEST_F(ViewModelDownloadTest, SuccessAfterCancelChangesNothing) {
    auto& vm = ready();
    ViewModelOfflineTestAccess::setStorageLimit(vm, 1);
    vm.downloadSelectedAlbum(album);
    // The job finishes on its worker; its result waits for the main thread.
    ASSERT_TRUE(waitUntil([&] {
        harness.main.drain();
        return downloadsAsked > 0;
    }));
    ASSERT_TRUE(waitUntil([&] { return blockingInFlight == 0; }));
    vm.cancelDownload(album);
    ASSERT_TRUE(drainUntil([&] { return blockingInFlight == 0 && harness.main.pending() == 0; }));
    EXPECT_EQ(vm.nowPlayingText(), "Downloading Blue Train…");
    EXPECT_TRUE(vm.downloadProgress().empty());
    EXPECT_TRUE(harness.linesWith("storage-limit").empty()) << "no enforcement";
    EXPECT_TRUE(vm.offlineAlbums().empty()) << "no refresh";
}

TEST_F(ViewModelDownloadTest, StorageLimitEvictsOlderAlbumsButNeverTheNewOne) {
    struct Row {
        const char* name;
        const char* albumID;
        std::int64_t limit;
        const char* logLine;
        std::size_t left;
    };
    commitOffline(offlineAlbum("old", "Old Album"), "old bytes here");
    auto& vm = ready();
    for (const Row row : {Row{"limit 0 means none", "a1", 0, nullptr, 2}, Row{"one byte", "a2", 1, "evictedAlbums=2", 1}}) {
        SCOPED_TRACE(row.name);
        album = offlineAlbum(row.albumID, "Blue Train");
        startedAlbums.push_back(album);
        ViewModelOfflineTestAccess::setDetailTracks(vm, {offlineTrack("t1", row.albumID, 7)});
        ViewModelOfflineTestAccess::setStorageLimit(vm, row.limit);
        vm.downloadSelectedAlbum(album);
        ASSERT_TRUE(ended(vm));
        EXPECT_EQ(vm.nowPlayingText(), "Blue Train available offline");
        const auto lines = harness.linesWith("storage-limit");
        if (row.logLine) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(std::string("[offline] storage-limit ") + row.logLine), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }
        EXPECT_EQ(store->states("s1").at(row.albumID), State::available) << "the new album is protected";
        EXPECT_EQ(store->committedManifests("s1").size(), row.left);
        EXPECT_EQ(vm.offlineAlbums().size(), row.left) << "refreshed after the eviction";
    }
}

TEST_F(ViewModelDownloadTest, DeclaredSizesAndDurationsPastAnyRangeNeverStopADownload) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        std::optional<std::int64_t> first;
        std::optional<std::int64_t> second;
        std::optional<double> duration;
    };
    const std::vector<Row> rows{
        {"the largest size", kMax, 5, 240.0},
        {"one past the largest, over two tracks", kMax, 1, 240.0},
        {"negative sizes", -7, -1, 240.0},
        {"the smallest size and minus one", kMin, -1, 240.0},
        {"the smallest and the largest", kMin, kMax, std::nullopt},
        {"a duration that is not a number", 7, 5, nan},
        {"durations past any range", 7, kMax, 1e308},
        {"an infinite duration", kMax, kMax, -infinity},
    };
    auto& vm = ready();
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        album = offlineAlbum("hostile-" + std::to_string(index++), "Blue Train");
        startedAlbums.push_back(album);
        auto first = offlineTrack("t1", album.id, row.first);
        auto second = offlineTrack("t2", album.id, row.second);
        first.duration = second.duration = row.duration;
        ViewModelOfflineTestAccess::setDetailTracks(vm, {first, second});
        vm.downloadSelectedAlbum(album);

        // Every value the views are handed reads as a share of 0 to 100 %.
        int seen = 0;
        const bool finished = waitUntil([&] {
            harness.main.drain();
            if (const auto value = vm.downloadProgress().find(album.id); value != vm.downloadProgress().end()) {
                ++seen;
                EXPECT_GE(value->second.receivedBytes, 0);
                if (value->second.expectedBytes) {
                    EXPECT_GE(*value->second.expectedBytes, 1);
                }
                if (const auto percent = value->second.percentText()) {
                    const int share = std::stoi(*percent);
                    EXPECT_GE(share, 0);
                    EXPECT_LE(share, 100);
                }
            }
            return !vm.isDownloading(album) && blockingInFlight == 0;
        });
        ASSERT_TRUE(finished);
        EXPECT_GT(seen, 0);
        EXPECT_EQ(vm.nowPlayingText(), "Blue Train available offline");
        EXPECT_EQ(vm.errorMessage(), std::nullopt);
        EXPECT_EQ(store->states("s1").at(album.id), State::available);
    }
}

/// A small file system of its own for the offline folder: a tmpfs where the
/// machine lets the test mount one, else a limit on the size of the files
/// this process writes. Either way writing past it fails as a full disk.
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& folder, std::int64_t bytes) : folder_(folder) {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
            return;
        }
        mountError_ = errno;
        // The fallback: writes past the limit fail with EFBIG (with the
        // signal that would end the process ignored).
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previousLimit_);
        rlimit limit = previousLimit_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        limited_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &previousLimit_);
            std::signal(SIGXFSZ, previousSignal_);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool ready() const { return mounted_ || limited_; }
    std::string why() const { return "no tmpfs (" + std::string(std::strerror(mountError_)) + ") and no file-size limit"; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    bool limited_ = false;
    int mountError_ = 0;
    rlimit previousLimit_{};
    void (*previousSignal_)(int) = SIG_DFL;
};

TEST_F(ViewModelDownloadTest, AFullDiskOrAServerThatStopsSendingLeavesTheDownloadIncompleteAndResumable) {
    constexpr std::int64_t kDiskBytes = 512 * 1024;
    const auto offlineFolder = harness.folder.path() / "SmallDisk";
    SmallFileSystem disk(offlineFolder, kDiskBytes);
    ASSERT_TRUE(disk.ready()) << disk.why();
    // The stalled transfer's idle time-out runs on the test's clock.
    http::HttpSessionConfiguration configuration;
    configuration.clock = &harness.clock;
    auto session = std::make_shared<http::HttpSession>(configuration);
    store = std::make_shared<OfflineDownloadStore>(offlineFolder / "Offline", harness.clock);
    manager = std::make_shared<OfflineDownloadManager>(store, harness.scheduler, session);
    commitOffline(offlineAlbum("kept", "Kept Album"), "a committed album");

    auto& vm = ready();
    struct Row {
        const char* name;
        bool stall;
        const char* logged;
    };
    for (const Row row : {Row{"the disk fills", false, "reason=storage-full errno="},
                          Row{"the server stops sending", true, "reason=timed-out"}}) {
        SCOPED_TRACE(row.name);
        vm.dismissError();
        album = offlineAlbum(row.stall ? "stalled" : "large", "Blue Train");
        startedAlbums.push_back(album);
        trackBodies["big"] = std::string(2 * kDiskBytes, 'm');
        tracks = {offlineTrack("t1", album.id, 7), offlineTrack("big", album.id)};
        ViewModelOfflineTestAccess::setDetailTracks(vm, tracks);
        stallDownloads = row.stall;
        vm.downloadSelectedAlbum(album);
        ASSERT_TRUE(waitUntil([&] {
            harness.main.drain();
            if (row.stall) harness.clock.advanceSeconds(1);
            return !vm.isDownloading(album) && blockingInFlight == 0;
        }));
        stallDownloads = false;

        EXPECT_EQ(vm.nowPlayingText(), "Download failed");
        ASSERT_TRUE(vm.errorMessage());
        EXPECT_EQ(*vm.errorMessage(), NadrelUserFacingError(NadrelUserFacingError::Kind::downloadIncomplete));
        EXPECT_EQ(vm.errorMessage()->title, "Download incomplete");
        EXPECT_FALSE(harness.linesWith(std::string("[offline] transfer=failed ") + row.logged).empty());
        EXPECT_EQ(store->states("s1").at(album.id), State::downloading) << "left for the resume";
        EXPECT_TRUE(store->stagingDirectory(album.id, "s1")) << "the staging folder stays";
        EXPECT_EQ(store->states("s1").at("kept"), State::available);
        EXPECT_EQ(store->committedManifests("s1").size(), 1u) << "the committed album is kept";
    }
}

// A server that answers a track's download with status 200 and
// "Content-Length: 0" although the track has a size: the job fails in sight,
// the album shows as failed rather than downloading, a relaunch does not ask
// again by itself, and downloading again keeps the tracks already staged.
TEST_F(ViewModelDownloadTest, AnEmptyTrackBodyFailsInSightAndIsNotResumedForEver) {
    auto& vm = ready();
    trackBodies["t1"] = "";  // the catalogue says 7 bytes
    vm.downloadSelectedAlbum(album);
    ASSERT_TRUE(ended(vm));
    EXPECT_EQ(vm.nowPlayingText(), "Download failed");
    ASSERT_TRUE(vm.errorMessage());
    EXPECT_EQ(*vm.errorMessage(), NadrelUserFacingError(NadrelUserFacingError::Kind::unknown));
    EXPECT_TRUE(vm.downloadProgress().empty());
    ASSERT_TRUE(drainUntil([&] { return vm.offlineStates().count("a1") == 1 && blockingInFlight == 0; }));
    EXPECT_EQ(vm.offlineStates().at("a1"), State::failed) << "not shown as downloading";
    EXPECT_EQ(harness.linesWith("[offline] transfer=rejected reason=empty-body").size(), 1u);
    EXPECT_EQ(harness.linesWith("[offline] state=failed reason=not-a-track").size(), 1u);
    // The staging folder stays as after any failure, without the empty answer.
    const auto staging = store->directory("a1", "s1", OfflineDownloadStore::kStagingPhase);
    ASSERT_TRUE(staging);
    EXPECT_EQ(files::readFile(*staging / "t2.media"), "five!");
    EXPECT_FALSE(std::filesystem::exists(*staging / "t1.media"));
    EXPECT_FALSE(std::filesystem::exists(*staging / "t1.part"));

    // A relaunch on the same folders does not ask the server again.
    vm.dismissError();
    store = std::make_shared<OfflineDownloadStore>(harness.folder.path() / "Offline", harness.clock);
    manager = std::make_shared<OfflineDownloadManager>(store, harness.scheduler, harness.httpSession);
    auto& relaunched = ready();
    ViewModelOfflineTestAccess::setPresentation(relaunched, {album});
    ASSERT_TRUE(runToEnd([&](auto done) { relaunched.refreshOfflineState(done); }));
    EXPECT_EQ(relaunched.offlineStates().at("a1"), State::failed);
    const int asked = downloadsAsked;
    ASSERT_TRUE(runToEnd([&](auto done) { relaunched.resumeInterruptedDownloads(done); }));
    EXPECT_FALSE(relaunched.isDownloading(album));
    EXPECT_EQ(downloadsAsked, asked);

    // Downloading again once the server sends the track asks only for it.
    trackBodies["t1"] = "seven!!";
    relaunched.downloadSelectedAlbum(album);
    ASSERT_TRUE(ended(relaunched));
    EXPECT_EQ(relaunched.nowPlayingText(), "Blue Train available offline");
    EXPECT_EQ(relaunched.offlineStates().at("a1"), State::available);
    EXPECT_EQ(downloadsAsked, asked + 1);
}

}  // namespace
}  // namespace nadrel::testing

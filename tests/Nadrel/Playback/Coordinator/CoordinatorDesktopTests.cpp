// The coordinator on the desktop's real services: MPRIS on a private
// session bus, driven by busctl, and logind's sleep signal from a stand-in.
#include "CoordinatorTestSupport.hpp"

#include "Nadrel/Playback/Coordinator/LogindSleepWakeMonitor.hpp"
#include "Nadrel/Playback/Coordinator/MprisNowPlayingCenter.hpp"
#include "Platform/Image/ImageCodec.hpp"
#include "tests/Platform/Keychain/PrivateKeyring.hpp"
#include "tests/Support/DBusSignalMonitor.hpp"
#include "tests/Support/TempFolder.hpp"
#include "tests/Support/SkipOrFail.hpp"
#include "tests/Support/TestWaiting.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <limits>
#include <mutex>
#include <thread>

namespace nadrel {
namespace {

using testing::ChildProcess;
using testing::CoordinatorFixture;
using testing::makeTrack;
using testing::busctl;
using testing::PrivateSessionBus;
using State = PlaybackSession::State;

constexpr const char* kName = "org.mpris.MediaPlayer2.nadrelcoordinator";

/// Whether the file is a picture with exactly these pixels.
bool samePixels(const std::filesystem::path& file, const image::Image& expected) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    try {
        const auto decoded = image::decode(bytes);
        return decoded.width() == expected.width() && decoded.height() == expected.height() &&
               std::ranges::equal(decoded.rgba(), expected.rgba());
    } catch (const std::exception&) {
        return false;
    }
}

struct DesktopServices : CoordinatorFixture {
    void SetUp() override {
        CoordinatorFixture::SetUp();
        if (!testing::hasProgram("dbus-daemon") || !testing::hasProgram("busctl") ||
            testing::runProgram({"/usr/bin/python3", "-c", "from gi.repository import Gio"}) != 0) {
            NADREL_SKIP_OR_FAIL() << "dbus-daemon, busctl or python3-gi missing";
        }
        ASSERT_TRUE(PrivateSessionBus::shared().ready());
    }

    /// The coordinator with an MPRIS centre on the private bus as its
    /// now-playing and remote-command centre, as the program builds it.
    std::shared_ptr<MprisNowPlayingCenter> coordinateThroughMpris(
        const std::filesystem::path& coverFolder, const Clock* positionClock = nullptr,
        MprisNowPlayingCenter::CoverEncoder encodeCover = {}) {
        mpris::MprisService::Options options;
        options.busName = kName;
        options.busAddress = PrivateSessionBus::shared().address();
        options.clock = positionClock;
        auto center = MprisNowPlayingCenter::create(main, options, coverFolder, std::move(encodeCover));
        nowPlaying = nullptr;
        auto environment = baseEnvironment();
        environment.nowPlaying = center;
        environment.remoteCommands = center;
        coordinator = PlaybackCoordinator::create(std::move(environment));
        return center;
    }

    /// Drains the main executor until the condition holds; work arrives from
    /// the services' threads.
    template <typename F>
    bool drainUntil(F condition) {
        return ::nadrel::testing::waitUntil([&] {
            main.drain();
            return condition();
        });
    }

    void call(const char* method) {
        EXPECT_EQ(busctl({"call", kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", method}), "")
            << method;
    }
};

TEST_F(DesktopServices, MprisClientsSeeTheTrackAndDriveTheQueue) {
    auto center = coordinateThroughMpris({});
    ASSERT_TRUE(center->isExported());

    const std::vector<Track> tracks{makeTrack("a", 1), makeTrack("b", 2), makeTrack("c", 3)};
    coordinator->replaceQueue(tracks, 0, client(), capabilities());
    drain();
    coordinator->updateNowPlayingInfo(tracks[0], testing::album("The Band", "The Album"), std::nullopt);
    drain();
    const auto metadata =
        busctl({"get-property", kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Metadata"});
    EXPECT_NE(metadata.find("\"xesam:title\" s \"Title a\""), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("\"xesam:artist\" as 1 \"The Band\""), std::string::npos) << metadata;
    EXPECT_EQ(busctl({"get-property", kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                      "PlaybackStatus"}),
              "s \"Playing\"");

    call("Next");
    ASSERT_TRUE(drainUntil([&] { return snapshot().trackID == "b"; }));
    call("Pause");
    ASSERT_TRUE(drainUntil([&] { return snapshot().state == State::paused; }));
    call("Play");
    ASSERT_TRUE(drainUntil([&] { return snapshot().state == State::playing; }));
    call("Previous");
    ASSERT_TRUE(drainUntil([&] { return snapshot().trackID == "a" && snapshot().state == State::playing; }));
    call("PlayPause");
    ASSERT_TRUE(drainUntil([&] { return snapshot().state == State::paused; }));
}

TEST_F(DesktopServices, MprisShowsTheWholeEntryItsCoverAndAPositionThatMoves) {
    testing::TempFolder caches;
    const auto coverFolder = caches.path() / "NowPlaying";
    auto center = coordinateThroughMpris(coverFolder, &clock);
    ASSERT_TRUE(center->isExported());
    const auto cover = testing::coverOf("album", 7);
    bool withCover = true;
    coordinator->onPlaybackStarted = [&](const Track& track, DeliveryKind) {
        coordinator->updateNowPlayingInfo(track, testing::album("Otto Vale", "Night Trains"),
                                          withCover ? std::optional(cover) : std::nullopt);
    };
    const auto get = [](const char* name) {
        return busctl({"get-property", kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", name});
    };
    const auto coverFiles = [&] {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(coverFolder)) files.push_back(entry.path());
        return files;
    };

    const std::vector<Track> tracks{makeTrack("al-1/tr 1", 1), makeTrack("al-1/tr 2", 2), makeTrack("al-1/tr 3", 3)};
    coordinator->replaceQueue(tracks, 0, client(), capabilities());
    // The cover file is written off the main thread; the entry waits for it.
    ASSERT_TRUE(drainUntil([&] { return get("Metadata").find("mpris:artUrl") != std::string::npos; }));
    auto metadata = get("Metadata");
    EXPECT_NE(metadata.find("\"mpris:trackid\" o \"/com/tarv/nadrel/track/al_2d1_2ftr_201\""), std::string::npos)
        << metadata;
    EXPECT_NE(metadata.find("\"xesam:title\" s \"Title al-1/tr 1\""), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("\"xesam:artist\" as 1 \"Otto Vale\""), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("\"xesam:album\" s \"Night Trains\""), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("\"mpris:length\" x 200000000"), std::string::npos) << metadata;
    auto files = coverFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(metadata.find("\"mpris:artUrl\" s \"file://" + files[0].string() + "\""), std::string::npos)
        << metadata;
    EXPECT_EQ(files[0].extension(), ".png");
    EXPECT_TRUE(samePixels(files[0], *cover.image));
    EXPECT_EQ(get("CanGoNext"), "b true");
    EXPECT_EQ(get("CanGoPrevious"), "b false");

    // The position moves while playing and stands while paused.
    EXPECT_EQ(get("Position"), "x 0");
    clock.advanceSeconds(3);
    EXPECT_EQ(get("Position"), "x 3000000");
    call("Pause");
    ASSERT_TRUE(drainUntil([&] { return snapshot().state == State::paused; }));
    const auto paused = get("Position");
    clock.advanceSeconds(10);
    EXPECT_EQ(get("Position"), paused);
    call("Play");
    ASSERT_TRUE(drainUntil([&] { return snapshot().state == State::playing; }));

    // SetPosition for the track shown moves playback; for another it does not.
    const std::string path = "/com/tarv/nadrel/track/al_2d1_2ftr_201";
    EXPECT_EQ(busctl({"call", "--", kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "SetPosition",
                      "ox", path, "50000000"}),
              "");
    ASSERT_TRUE(drainUntil([&] { return snapshot().mediaPosition == 50; }));
    EXPECT_EQ(get("Position"), "x 50000000");
    const auto prepared = standard->preparedAt.size();
    for (const char* position : {"-1", "200000001", "70000000"}) {
        const bool foreign = std::string(position) == "70000000";
        EXPECT_EQ(busctl({"call", "--", kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                          "SetPosition", "ox", foreign ? "/com/tarv/nadrel/track/other" : path, position}),
                  "");
    }
    main.drain();
    EXPECT_EQ(standard->preparedAt.size(), prepared);
    EXPECT_EQ(snapshot().mediaPosition, 50);

    // Another track of the same album: its own entry, the cover file as it was.
    const auto written = std::filesystem::last_write_time(files[0]);
    call("Next");
    ASSERT_TRUE(drainUntil([&] { return snapshot().trackID == tracks[1].id && snapshot().state == State::playing; }));
    metadata = get("Metadata");
    EXPECT_NE(metadata.find("al_2d1_2ftr_202"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("\"xesam:album\" s \"Night Trains\""), std::string::npos) << metadata;
    EXPECT_EQ(coverFiles(), files);
    EXPECT_EQ(std::filesystem::last_write_time(files[0]), written);
    // An entry without artwork keeps the cover set before.
    withCover = false;
    call("Next");
    ASSERT_TRUE(drainUntil([&] { return snapshot().trackID == tracks[2].id && snapshot().state == State::playing; }));
    metadata = get("Metadata");
    EXPECT_NE(metadata.find("al_2d1_2ftr_203"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("\"mpris:artUrl\" s \"file://" + files[0].string() + "\""), std::string::npos)
        << metadata;
    EXPECT_EQ(get("CanGoNext"), "b false");
    EXPECT_EQ(get("CanGoPrevious"), "b true");
}

TEST_F(DesktopServices, TheCoverIsEncodedOnTheCentresQueueWhileTheMainThreadGoesOn) {
    testing::TempFolder caches;
    const auto coverFolder = caches.path() / "NowPlaying";
    // The encoder holds its first cover until the test lets it go; shared,
    // as the centre's queue may still run it when the test body ends.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        std::vector<std::thread::id> encoders;
    };
    const auto gate = std::make_shared<Gate>();
    const auto openGate = [gate] {
        std::lock_guard hold(gate->lock);
        gate->open = true;
        gate->changed.notify_all();
    };
    struct OpenAtEnd {
        std::function<void()> open;
        ~OpenAtEnd() { open(); }
    } openAtEnd{openGate};
    auto center = coordinateThroughMpris(coverFolder, nullptr, [gate](const image::Image& cover) {
        std::unique_lock hold(gate->lock);
        gate->encoders.push_back(std::this_thread::get_id());
        gate->changed.notify_all();
        gate->changed.wait(hold, [&] { return gate->open; });
        return image::encodePng(cover);
    });
    ASSERT_TRUE(center->isExported());
    const image::Image pixels(2, 1, {200, 30, 30, 255, 10, 20, 250, 128});
    const NowPlayingArtwork cover{std::make_shared<const image::Image>(pixels),
                                  NowPlayingArtwork::identifierOfAlbum("server", "album")};
    coordinator->onPlaybackStarted = [&](const Track& track, DeliveryKind) {
        coordinator->updateNowPlayingInfo(track, testing::album("Otto Vale", "Night Trains"), cover);
    };
    const auto metadata = [] {
        return busctl({"get-property", kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Metadata"});
    };
    const auto encoders = [&] {
        std::lock_guard hold(gate->lock);
        return gate->encoders;
    };

    const std::vector<Track> tracks{makeTrack("al-1/tr 1", 1), makeTrack("al-1/tr 2", 2)};
    coordinator->replaceQueue(tracks, 0, client(), capabilities());
    // The start, its entry and the end of its main-thread turn all run while
    // the cover is still being encoded.
    drain();
    ASSERT_EQ(snapshot().state, State::playing);
    ASSERT_TRUE(::nadrel::testing::waitUntil([&] { return encoders().size() == 1; }));
    EXPECT_EQ(metadata().find("al_2d1_2ftr_201"), std::string::npos) << "the entry waits for its cover's file";

    openGate();
    ASSERT_TRUE(drainUntil([&] { return metadata().find("mpris:artUrl") != std::string::npos; }));
    EXPECT_NE(metadata().find("al_2d1_2ftr_201"), std::string::npos) << metadata();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(coverFolder)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(samePixels(files[0], pixels));

    // The album's next track: its file is there, nothing is encoded again.
    coordinator->next(std::nullopt);
    ASSERT_TRUE(drainUntil([&] { return metadata().find("al_2d1_2ftr_202") != std::string::npos; }));
    EXPECT_NE(metadata().find("mpris:artUrl"), std::string::npos) << metadata();
    ASSERT_EQ(encoders().size(), 1u);
    EXPECT_NE(encoders()[0], std::this_thread::get_id()) << "the main thread encoded the cover";
}

TEST_F(DesktopServices, EachNewTrackIsOneWholeChangeOnTheBus) {
    testing::TempFolder caches;
    auto center = coordinateThroughMpris(caches.path() / "NowPlaying");
    ASSERT_TRUE(center->isExported());
    testing::DBusSignalMonitor monitor(kName);
    ASSERT_TRUE(monitor.ready()) << monitor.text();
    // The owner's entry at each start, as the view model gives it: the
    // whole entry with the album's cover.
    const auto cover = testing::coverOf("album", 7);
    coordinator->onPlaybackStarted = [&](const Track& track, DeliveryKind) {
        coordinator->updateNowPlayingInfo(track, testing::album("Otto Vale", "Night Trains"), cover);
    };
    const std::vector<Track> tracks{makeTrack("tr-1", 1), makeTrack("tr-2", 2), makeTrack("tr-3", 3)};
    // A stream (its cover file not written yet), a skip, a downloaded file.
    coordinator->replaceQueue(tracks, 0, client(), capabilities());
    ASSERT_TRUE(drainUntil([&] { return monitor.linesWith("/track/tr_2d1'") > 0; })) << monitor.text();
    coordinator->next(std::nullopt);
    ASSERT_TRUE(drainUntil([&] { return snapshot().trackID == "tr-2" && snapshot().state == State::playing; }));
    coordinator->playFile(tracks[2], "/music/tr-3.flac", tracks, 2, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(drainUntil([&] { return snapshot().trackID == "tr-3" && snapshot().state == State::playing; }));
    // The file replaced the stream with a "Paused" of its own; the pause
    // counted is the one after tr-3's entry, so every change up to it has
    // reached the monitor.
    ASSERT_TRUE(drainUntil([&] { return monitor.linesWith("/track/tr_2d3'") > 0; })) << monitor.text();
    const auto pausesBefore = monitor.linesWith("'PlaybackStatus': <'Paused'>");
    coordinator->togglePlayPause();
    ASSERT_TRUE(drainUntil([&] { return monitor.linesWith("'PlaybackStatus': <'Paused'>") > pausesBefore; }))
        << monitor.text();

    for (const char* id : {"tr_2d1", "tr_2d2", "tr_2d3"}) {
        SCOPED_TRACE(id);
        const std::string path = "'/com/tarv/nadrel/track/" + std::string(id) + "'";
        EXPECT_EQ(monitor.linesWith(path), 1u) << monitor.text();
        std::istringstream lines(monitor.text());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(path) == std::string::npos) continue;
            for (const char* member : {"'xesam:title'", "'xesam:artist': <['Otto Vale']>", "'xesam:album'",
                                       "'mpris:length'", "'mpris:artUrl'"})
                EXPECT_NE(line.find(member), std::string::npos) << member << " missing: " << line;
            // The first start goes out with its status, in the same change.
            if (std::string(id) == "tr_2d1") {
                EXPECT_NE(line.find("'PlaybackStatus': <'Playing'>"), std::string::npos) << line;
            }
        }
    }
}

TEST_F(DesktopServices, ALengthThatCannotBoundAPositionIsUnknownUntilTheBackendTellsIt) {
    auto center = coordinateThroughMpris({}, &clock);
    ASSERT_TRUE(center->isExported());
    const auto get = [](const char* name) {
        return busctl({"get-property", kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", name});
    };
    struct Row {
        const char* name;
        double declared;
        const char* shownLength;  // the mpris:length entry while the backend tells none
    };
    const Row rows[] = {
        {"zero", 0, nullptr},
        {"negative", -5, nullptr},
        {"hugely negative", -1e308, nullptr},
        {"denormal", 5e-324, nullptr},
        {"under a millisecond", 0.0009, nullptr},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), nullptr},
        {"infinite", std::numeric_limits<double>::infinity(), nullptr},
        {"a real length", 200, "\"mpris:length\" x 200000000"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto declared = makeTrack("declared-" + std::to_string(++n), 1);
        declared.duration = row.declared;
        const auto following = makeTrack("following-" + std::to_string(n), 2);
        standard->length.reset();
        coordinator->replaceQueue({declared, following}, 0, client(), capabilities());
        drain();
        ASSERT_EQ(snapshot().state, State::playing);
        auto metadata = get("Metadata");
        if (row.shownLength) {
            EXPECT_NE(metadata.find(row.shownLength), std::string::npos) << metadata;
        } else {
            EXPECT_EQ(metadata.find("mpris:length"), std::string::npos) << metadata;
        }

        // The position runs on unclamped, and a Seek stays within the track.
        clock.advanceSeconds(3);
        EXPECT_EQ(get("Position"), "x 3000000");
        EXPECT_EQ(busctl({"call", "--", kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Seek", "x",
                          "2000000"}),
                  "");
        ASSERT_TRUE(drainUntil([&] { return snapshot().mediaPosition == 5; }));
        EXPECT_EQ(snapshot().trackID, declared.id);
        EXPECT_EQ(get("Position"), "x 5000000");

        // Once the backend knows the length it is shown, the position as it is.
        standard->length = 7.25;
        standard->onTimeUpdate(5.5);
        drain();
        metadata = get("Metadata");
        EXPECT_NE(metadata.find(row.shownLength ? row.shownLength : "\"mpris:length\" x 7250000"), std::string::npos)
            << metadata;
        if (!row.shownLength) {
            EXPECT_EQ(get("Position"), "x 5500000");
        }
    }
}

TEST_F(DesktopServices, LogindSleepPausesBeforeTheInhibitorIsReleasedAndWakeResumes) {
    auto& bus = PrivateSessionBus::shared();
    ChildProcess logind({"/usr/bin/python3", std::string(NADREL_SOURCE_DIR) + "/tests/Platform/Power/fake_logind.py",
                         bus.address()},
                        {});
    ASSERT_EQ(testing::runProgram({"gdbus", "wait", "--address", bus.address(), "--timeout", "20",
                                   "org.freedesktop.login1"}),
              0);
    power::LogindSleepMonitor::Options options;
    options.busAddress = bus.address();
    auto monitor = LogindSleepWakeMonitor::create(main, options);
    ASSERT_TRUE(monitor->isWatching());
    sleepWake = nullptr;
    auto environment = baseEnvironment();
    environment.sleepWake = monitor;
    coordinator = PlaybackCoordinator::create(std::move(environment));

    const std::vector<Track> tracks{makeTrack("a", 1)};
    coordinator->replaceQueue(tracks, 0, client(), capabilities());
    drain();
    standard->onTimeUpdate(20);
    const auto fake = [](const char* method, std::vector<std::string> arguments = {}) {
        std::vector<std::string> call{"call", "org.freedesktop.login1", "/org/freedesktop/login1",
                                      "org.nadrel.FakeLogind", method};
        call.insert(call.end(), arguments.begin(), arguments.end());
        return busctl(call);
    };
    EXPECT_EQ(fake("Held").substr(0, 4), "us 1");
    fake("Sleep", {"b", "true"});
    ASSERT_TRUE(drainUntil([&] { return snapshot().state == State::paused; }));
    EXPECT_EQ(fake("Held").substr(0, 4), "us 0");
    EXPECT_EQ(coordinator->sleepResume()->position, 20);

    fake("Sleep", {"b", "false"});
    ASSERT_TRUE(drainUntil([&] { return snapshot().state == State::playing; }));
    EXPECT_EQ(snapshot().mediaPosition, 20);
    EXPECT_EQ(fake("Held").substr(0, 4), "us 1");
}

}  // namespace
}  // namespace nadrel

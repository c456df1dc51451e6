#include "Platform/Mpris/MprisService.hpp"
#include "tests/Support/FakeClock.hpp"
#include "tests/Platform/Keychain/PrivateKeyring.hpp"
#include "tests/Support/DBusSignalMonitor.hpp"
#include "tests/Support/TempFolder.hpp"
#include "tests/Support/TestWaiting.hpp"
#include "tests/Support/SkipOrFail.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace nadrel::mpris {
namespace {

using testing::busctl;
using testing::PrivateSessionBus;

constexpr const char* kName = "org.mpris.MediaPlayer2.nadreltest";

/// What a desktop peer sees of the service's signals.
struct SignalMonitor : testing::DBusSignalMonitor {
    SignalMonitor() : DBusSignalMonitor(kName) {}
};

struct MprisServiceTest : ::testing::Test {
    std::mutex mutex;
    std::vector<Command> received;
    std::vector<double> seeks;
    FakeClock clock;
    std::unique_ptr<MprisService> service;

    void SetUp() override {
        if (!testing::hasProgram("dbus-daemon") || !testing::hasProgram("busctl")) {
            NADREL_SKIP_OR_FAIL() << "dbus-daemon or busctl missing";
        }
        ASSERT_TRUE(PrivateSessionBus::shared().ready());
        MprisService::Options options;
        options.busName = kName;
        options.identity = "Nadrel Test";
        options.busAddress = PrivateSessionBus::shared().address();
        options.clock = &clock;
        service = MprisService::start(
            options,
            [this](Command command) {
                std::lock_guard lock(mutex);
                received.push_back(command);
            },
            [this](double target) {
                std::lock_guard lock(mutex);
                seeks.push_back(target);
            });
        ASSERT_TRUE(service);
    }
    std::vector<double> seeksReceived() {
        std::lock_guard lock(mutex);
        return seeks;
    }
    /// A method call of the player; "--" keeps negative numbers arguments.
    std::string call(std::vector<std::string> arguments) {
        std::vector<std::string> argv{"call", "--", kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return busctl(argv);
    }
    std::vector<Command> commands() {
        std::lock_guard lock(mutex);
        return received;
    }
    std::string property(const std::string& interface, const std::string& name) {
        return busctl({"get-property", kName, "/org/mpris/MediaPlayer2", interface, name});
    }
};

TEST_F(MprisServiceTest, ClientsSeeTheNameAndSendTheTransportCommands) {
    EXPECT_EQ(property("org.mpris.MediaPlayer2", "Identity"), "s \"Nadrel Test\"");
    for (const char* method : {"Play", "Pause", "Next", "Previous", "PlayPause", "Stop"})
        EXPECT_EQ(busctl({"call", kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", method}), "")
            << method;
    // The reply is sent after the handler ran, so every command is in.
    EXPECT_EQ(commands(), (std::vector<Command>{Command::play, Command::pause, Command::next, Command::previous,
                                                Command::playPause, Command::stop}));
    // Nothing is queued yet.
    EXPECT_EQ(property("org.mpris.MediaPlayer2.Player", "CanGoNext"), "b false");

    // A second service cannot take the same name.
    MprisService::Options again;
    again.busName = kName;
    again.busAddress = PrivateSessionBus::shared().address();
    EXPECT_FALSE(MprisService::start(again, {}));
}

TEST_F(MprisServiceTest, MetadataAndStatusAreReadAsPublished) {
    EXPECT_EQ(property("org.mpris.MediaPlayer2.Player", "PlaybackStatus"), "s \"Stopped\"");
    EXPECT_NE(property("org.mpris.MediaPlayer2.Player", "Metadata").find("/org/mpris/MediaPlayer2/TrackList/NoTrack"),
              std::string::npos);

    service->setMetadata(
        TrackMetadata{"al-1/track 2", "Blue in Green", {"Ensemble"}, "Kind", 337.5, "file:///tmp/a%20b/c.png"});
    service->setPlaybackStatus(PlaybackStatus::playing);
    const auto metadata = property("org.mpris.MediaPlayer2.Player", "Metadata");
    EXPECT_NE(metadata.find("\"xesam:title\" s \"Blue in Green\""), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("\"xesam:artist\" as 1 \"Ensemble\""), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("\"xesam:album\" s \"Kind\""), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("\"mpris:length\" x 337500000"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("/com/tarv/nadrel/track/al_2d1_2ftrack_202"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("\"mpris:artUrl\" s \"file:///tmp/a%20b/c.png\""), std::string::npos) << metadata;
    EXPECT_EQ(property("org.mpris.MediaPlayer2.Player", "PlaybackStatus"), "s \"Playing\"");
}

TEST_F(MprisServiceTest, PositionMovesAtItsRateFromWhereItWasSet) {
    const auto position = [&] { return property("org.mpris.MediaPlayer2.Player", "Position"); };
    service->setMetadata(TrackMetadata{"t", "T", {}, "", 100.0, ""});
    service->setPosition(10, 1);
    EXPECT_EQ(position(), "x 10000000");
    clock.advanceSeconds(2.5);
    EXPECT_EQ(position(), "x 12500000");
    service->setPosition(service->position(), 0);  // paused
    clock.advanceSeconds(30);
    EXPECT_EQ(position(), "x 12500000");
    // Never past the end of the track, never before its start.
    service->setPosition(99, 1);
    clock.advanceSeconds(5);
    EXPECT_EQ(position(), "x 100000000");
    service->setPosition(-4, 0);
    EXPECT_EQ(position(), "x 0");
}

TEST_F(MprisServiceTest, SeekAndSetPositionReachTheOwnerOnlyWhenTheyMakeSense) {
    const std::string path = trackObjectPath("al-1/tr 2");
    service->setMetadata(TrackMetadata{"al-1/tr 2", "Tr 2", {"A"}, "Al", 100.0, ""});
    service->setPosition(10, 0);

    // Nothing can be sought yet: every request is dropped.
    EXPECT_EQ(call({"SetPosition", "ox", path, "30000000"}), "");
    EXPECT_EQ(call({"Seek", "x", "5000000"}), "");
    EXPECT_TRUE(seeksReceived().empty());

    service->setCapabilities(Capabilities{true, true, true, true});
    struct Case {
        std::vector<std::string> call;
        std::optional<double> target;  // none: nothing reaches the owner
    };
    const std::vector<Case> cases{
        {{"SetPosition", "ox", path, "30000000"}, 30.0},
        {{"SetPosition", "ox", path, "0"}, 0.0},
        {{"SetPosition", "ox", path, "100000000"}, 100.0},
        {{"SetPosition", "ox", trackObjectPath("al-1/tr 3"), "30000000"}, std::nullopt},  // another track
        {{"SetPosition", "ox", "/org/mpris/MediaPlayer2/TrackList/NoTrack", "1"}, std::nullopt},
        {{"SetPosition", "ox", path, "-1"}, std::nullopt},
        {{"SetPosition", "ox", path, "100000001"}, std::nullopt},  // past the end
        {{"SetPosition", "ox", path, "9223372036854775807"}, std::nullopt},
        {{"Seek", "x", "5000000"}, 15.0},
        {{"Seek", "x", "-50000000"}, 0.0},  // before the start: the start
        {{"Seek", "x", "-9223372036854775808"}, 0.0},
    };
    for (const auto& c : cases) {
        const auto before = seeksReceived().size();
        EXPECT_EQ(call(c.call), "") << c.call[0] << " " << c.call.back();
        const auto after = seeksReceived();
        if (c.target) {
            ASSERT_EQ(after.size(), before + 1) << c.call[0] << " " << c.call.back();
            EXPECT_DOUBLE_EQ(after.back(), *c.target) << c.call[0] << " " << c.call.back();
        } else {
            EXPECT_EQ(after.size(), before) << c.call[0] << " " << c.call.back();
        }
    }
    // Past the end a Seek is the next track.
    const auto seeksBefore = seeksReceived().size();
    EXPECT_EQ(call({"Seek", "x", "9223372036854775807"}), "");
    EXPECT_EQ(seeksReceived().size(), seeksBefore);
    EXPECT_EQ(commands(), std::vector<Command>{Command::next});
    // Ill-typed arguments are refused by the bus library, not read.
    EXPECT_NE(call({"SetPosition", "sx", "x", "1"}), "");
}

TEST_F(MprisServiceTest, SeekedAndCapabilityChangesAreAnnounced) {
    SignalMonitor monitor;
    ASSERT_TRUE(monitor.ready()) << monitor.text();
    service->setMetadata(TrackMetadata{"t", "T", {}, "", 100.0, ""});
    service->seeked(42.5, 1);
    EXPECT_TRUE(monitor.saw("org.mpris.MediaPlayer2.Player.Seeked (int64 42500000,)")) << monitor.text();
    service->setCapabilities(Capabilities{true, true, false, true});
    EXPECT_TRUE(monitor.saw("'CanGoNext': <true>")) << monitor.text();
    EXPECT_TRUE(monitor.saw("'CanPlay': <true>")) << monitor.text();
    EXPECT_EQ(property("org.mpris.MediaPlayer2.Player", "CanGoPrevious"), "b false");
    EXPECT_EQ(property("org.mpris.MediaPlayer2.Player", "CanSeek"), "b true");
    // An unchanged set announces nothing.
    const auto seen = monitor.text();
    service->setCapabilities(Capabilities{true, true, false, true});
    service->setCapabilities(Capabilities{false, false, false, false});
    EXPECT_TRUE(monitor.saw("'CanGoNext': <false>")) << monitor.text();
    EXPECT_EQ(monitor.text().substr(seen.size()).find("CanGoNext': <true>"), std::string::npos) << monitor.text();
}

TEST(MprisObjectPath, ElementsKeepLettersAndDigitsAndEscapeTheRest) {
    EXPECT_EQ(objectPathElement("abc123"), "abc123");
    EXPECT_EQ(objectPathElement("a-b/c"), "a_2db_2fc");
    EXPECT_EQ(objectPathElement(""), "_");
    // "_" is escaped too, so distinct ids never share a path.
    EXPECT_NE(objectPathElement("a_2d"), objectPathElement("a-"));
    EXPECT_EQ(trackObjectPath("6f1c2a9e-3b7d"), "/com/tarv/nadrel/track/6f1c2a9e_2d3b7d");
}

}  // namespace
}  // namespace nadrel::mpris

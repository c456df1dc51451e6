// The desktop's Stop over the real MPRIS service on a private session bus,
// driven by busctl as a desktop's media controls drive it.
#include "CoordinatorTestSupport.hpp"

#include "Nadrel/Playback/Coordinator/MprisNowPlayingCenter.hpp"
#include "tests/Platform/Keychain/PrivateKeyring.hpp"
#include "tests/Support/SkipOrFail.hpp"
#include "tests/Support/TestWaiting.hpp"

namespace nadrel {
namespace {

using testing::CoordinatorFixture;
using testing::makeTrack;
using testing::busctl;
using testing::PrivateSessionBus;
using State = PlaybackSession::State;

// MPRIS players are found by the org.mpris.MediaPlayer2 prefix, so only the last part is free to
// choose.
constexpr const char* kName = "org.mpris.MediaPlayer2.nadrelstop";

// Puts the real MPRIS service in the place of the fixture's now-playing centre, so commands and
// published properties pass over D-Bus.
struct MprisStop : CoordinatorFixture {
    void SetUp() override {
        CoordinatorFixture::SetUp();
        if (!testing::hasProgram("dbus-daemon") || !testing::hasProgram("busctl"))
            NADREL_SKIP_OR_FAIL() << "dbus-daemon or busctl missing";
        ASSERT_TRUE(PrivateSessionBus::shared().ready());
        mpris::MprisService::Options options;
        options.busName = kName;
        options.busAddress = PrivateSessionBus::shared().address();
        // With the fixture's clock the published position moves only when a test advances it.
        options.clock = &clock;
        center = MprisNowPlayingCenter::create(main, options);
        auto environment = baseEnvironment();
        // One object takes both roles: it publishes what the coordinator reports and hands the
        // desktop's commands back to it. Both have to be set before create() takes the
        // environment.
        environment.nowPlaying = center;
        environment.remoteCommands = center;
        coordinator = PlaybackCoordinator::create(std::move(environment));
    }

    // The value comes back as busctl prints it, with the D-Bus type letter first: s for a string,
    // x for a 64-bit integer, b for a boolean.
    std::string get(const char* property) {
        return busctl({"get-property", kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", property});
    }
    void call(const char* method) {
        EXPECT_EQ(busctl({"call", kName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", method}), "")
            << method;
    }
    /// Drains the main executor until the desktop reads `value` for the
    /// property; commands and publications cross the service's thread.
    bool reads(const char* property, const std::string& value) {
        // The queue is drained in each round, since a command that arrives from the bus takes
        // effect only when the main executor runs.
        return testing::waitUntil([&] {
            main.drain();
            return get(property) == value;
        });
    }

    std::shared_ptr<MprisNowPlayingCenter> center;
};

TEST_F(MprisStop, StopLeavesTheTrackShownStoppedAtZeroAndPlayStartsItFromItsStart) {
    ASSERT_TRUE(center->isExported());
    const std::vector<Track> tracks{makeTrack("al-3/5e7f9a1b-2c3d-4e5f-8a9b-0c1d2e3f4a50", 1),
                                    makeTrack("al-3/5e7f9a1b-2c3d-4e5f-8a9b-0c1d2e3f4a51", 2)};
    // Starts at the second track, so a Stop that fell back to the head of the queue would show the
    // wrong title.
    coordinator->replaceQueue(tracks, 1, client(), capabilities());
    ASSERT_TRUE(reads("PlaybackStatus", "s \"Playing\""));
    coordinator->requestSeek(37);
    // MPRIS counts in microseconds: 37 seconds are 37000000.
    ASSERT_TRUE(reads("Position", "x 37000000"));

    // Taken as a baseline, so that stops made while starting or seeking do not count.
    const auto stops = standard->count("stop");
    call("Stop");
    ASSERT_TRUE(reads("PlaybackStatus", "s \"Stopped\""));
    EXPECT_EQ(standard->count("stop"), stops + 1) << "the backend still holds the track";
    EXPECT_EQ(get("Position"), "x 0");
    // A position still being extrapolated would now read 5000000.
    clock.advanceSeconds(5);
    EXPECT_EQ(get("Position"), "x 0") << "the position runs while stopped";
    EXPECT_EQ(get("CanPlay"), "b true");
    EXPECT_EQ(get("CanSeek"), "b false");
    const auto metadata = get("Metadata");
    EXPECT_NE(metadata.find("\"xesam:title\" s \"Title " + tracks[1].id + "\""), std::string::npos) << metadata;
    EXPECT_EQ(snapshot().trackID, tracks[1].id);
    EXPECT_EQ(snapshot().mediaPosition, 0);
    EXPECT_EQ(coordinator->session().resumePosition(tracks[1].id), 0);

    // Play starts the track shown from its start.
    standard->holdPreparations = true;
    const auto loads = standard->count("loadDirectStream");
    call("Play");
    ASSERT_TRUE(testing::waitUntil([&] {
        main.drain();
        return !standard->pending.empty();
    }));
    EXPECT_EQ(standard->count("loadDirectStream"), loads + 1);
    // Neither the earlier seek to 37 nor a resume position may leak into the new start.
    EXPECT_EQ(standard->pending.front().position, 0);
    EXPECT_EQ(get("PlaybackStatus"), "s \"Stopped\"") << "\"Playing\" before its sound";
    // Answers the preparation held at position 0; only after this may the status become Playing.
    standard->answer(0);
    ASSERT_TRUE(reads("PlaybackStatus", "s \"Playing\""));
    EXPECT_EQ(snapshot().trackID, tracks[1].id);
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(get("Position"), "x 0");
}

}  // namespace
}  // namespace nadrel

// A sleep that leaves nothing loaded, or a wake with no connection to reopen
// the track with: the track waits paused where it slept, and Play is a new
// attempt from there, never "Playing" in silence.
#include "CoordinatorTestSupport.hpp"

namespace nadrel {
namespace {

using testing::CoordinatorFixture;
using testing::FakeBackend;
using testing::makeTrack;
using State = PlaybackSession::State;

using WakeHold = CoordinatorFixture;

TEST_F(WakeHold, AWakeWithNothingToReopenShowsTheTrackPausedWhereItSleptAndPlayStartsItThere) {
    struct Row {
        bool directOutput;
        bool downloaded;
        bool desktopPlay;
    };
    const std::vector<Track> tracks{makeTrack("ar/6f1c2a9e-3b7d-4e21-8c5a-0d9e7b3f4a61", 1),
                                    makeTrack("ar/6f1c2a9e-3b7d-4e21-8c5a-0d9e7b3f4a62", 2)};
    const std::filesystem::path copy = "/home/listener/Music/Nadrel/Offline/01 Harbour Lights.flac";
    for (const Row row : {Row{false, false, false}, Row{false, true, true}, Row{true, false, true},
                          Row{true, true, false}}) {
        SCOPED_TRACE(std::string(row.directOutput ? "Direct Output" : "standard") +
                     (row.downloaded ? ", downloaded" : ", streamed") + (row.desktopPlay ? ", desktop Play" : ", bar"));
        standard = std::make_shared<FakeBackend>("standard", main);
        exclusive = std::make_shared<FakeBackend>("exclusive", main);
        standard->fetchSession = exclusive->fetchSession = std::make_shared<http::HttpSession>();
        nowPlaying = std::make_shared<MemoryNowPlayingCenter>();
        make();
        coordinator->resolveOfflineFile = [&](const Track& t,
                                              std::function<void(std::optional<std::filesystem::path>)> answer) {
            answer(row.downloaded && t.id == tracks[0].id ? std::optional(copy) : std::nullopt);
        };
        coordinator->setDirectOutputEnabled(row.directOutput);
        auto& playing = row.directOutput ? *exclusive : *standard;
        if (row.downloaded) {
            // A downloaded track played without a server.
            coordinator->playFile(tracks[0], copy, tracks, 0, std::nullopt, std::nullopt, false);
        } else {
            coordinator->replaceQueue(tracks, 0, client(), capabilities());
        }
        drain();
        ASSERT_EQ(snapshot().state, State::playing);
        ASSERT_EQ(coordinator->backend().get(), &playing);
        playing.onTimeUpdate(75.8);
        const auto stopsBefore = playing.count("stop");

        sleepWake->sleep();
        drain();
        // A streamed track's server is forgotten while the machine sleeps:
        // at the wake there is no client to reopen it with.
        if (!row.downloaded) coordinator->forgetConnection();
        sleepWake->wake();
        drain();
        EXPECT_TRUE(logged("wake action=hold"));
        EXPECT_EQ(snapshot().trackID, tracks[0].id);
        EXPECT_EQ(snapshot().state, State::paused);
        EXPECT_EQ(snapshot().mediaPosition, 75.8);
        EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::paused);
        ASSERT_TRUE(nowPlaying->info());
        EXPECT_EQ(nowPlaying->info()->elapsedSeconds, 75.8);
        EXPECT_EQ(nowPlaying->info()->playbackRate, 0.0);
        EXPECT_GT(playing.count("stop"), stopsBefore) << "the slept item stays loaded";
        EXPECT_FALSE(coordinator->sleepResume()) << "a later wake would start the track unasked";
        EXPECT_FALSE(coordinator->transportAvailability().canSeek);

        // The user connects again; Play is a new attempt from where it slept.
        if (!row.downloaded) coordinator->useConnection(client(), capabilities());
        const auto loads = playing.count(row.downloaded ? "loadLocalFile" : "loadDirectStream") +
                           playing.count("startPCMSource");
        if (row.desktopPlay) {
            EXPECT_TRUE(nowPlaying->send(RemoteCommand::play));
        } else {
            coordinator->togglePlayPause();
        }
        EXPECT_NE(snapshot().state, State::playing) << "Playing before anything was loaded";
        EXPECT_NE(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
        drain();
        EXPECT_GT(playing.count(row.downloaded ? "loadLocalFile" : "loadDirectStream") +
                      playing.count("startPCMSource"),
                  loads);
        EXPECT_EQ(coordinator->backend().get(), &playing);
        ASSERT_FALSE(playing.preparedAt.empty());
        EXPECT_EQ(playing.preparedAt.back(), 75.8);
        EXPECT_EQ(snapshot().trackID, tracks[0].id);
        EXPECT_EQ(snapshot().state, State::playing);
        EXPECT_EQ(snapshot().mediaPosition, 75.8);
        EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
        if (!row.downloaded && !row.directOutput) {
            EXPECT_EQ(queries(server, "stream.view").back().at("id"), tracks[0].id);
        }
        coordinator->stopAndClear();
    }
}

TEST_F(WakeHold, ForgettingTheServerDropsAStreamStillResolvingAndEveryRecordOfItsClient) {
    make();
    coordinator->setDirectOutputEnabled(true);
    coordinator->setConfiguredPublicClient(publicClient());
    // The Direct Output source of the stream opens on a worker that has not run yet.
    deferBlocking = true;
    coordinator->replaceQueue({makeTrack("ar/0c5e9b7a-2d41-4f3b-a8e6-91c7d2f05b13")}, 0, client(), capabilities());
    drain();
    ASSERT_EQ(blockingJobs.size(), 1u);
    const auto asked = server.requests().size();

    coordinator->forgetConnection();
    EXPECT_EQ(snapshot().state, State::paused);
    EXPECT_FALSE(coordinator->activeClient());
    EXPECT_FALSE(coordinator->configuredPublicClient());
    EXPECT_FALSE(coordinator->directFallback());
    EXPECT_FALSE(coordinator->remoteExclusiveFallback());
    for (auto job : std::exchange(blockingJobs, {})) job();
    drain();
    EXPECT_EQ(exclusive->count("startPCMSource"), 0u);
    EXPECT_EQ(snapshot().state, State::paused);

    // Play without a connection asks for one, as any start without a server.
    deferBlocking = false;
    coordinator->togglePlayPause();
    drain();
    EXPECT_EQ(snapshot().state, State::failed);
    EXPECT_EQ(snapshot().message, "Connect to Navidrome before playing.");
    EXPECT_EQ(server.requests().size(), asked);
    EXPECT_TRUE(publicServer.requests().empty());
}

}  // namespace
}  // namespace nadrel

#include "CoordinatorTestSupport.hpp"

namespace nadrel {
namespace {

using testing::CoordinatorFixture;
using testing::FakeSubsonicServer;
using testing::makeTrack;
using State = PlaybackSession::State;

using Transport = CoordinatorFixture;

TEST_F(Transport, ReplaceQueueSortsInAlbumOrderAndStartsTheChosenTrack) {
    make();
    const std::vector<Track> given{makeTrack("c", 3), makeTrack("a", 1), makeTrack("b", 2)};
    coordinator->replaceQueue(given, 2, client(), capabilities());
    drain();
    EXPECT_EQ(coordinator->queue().canonicalTracks()[0].id, "a");
    EXPECT_EQ(coordinator->queue().currentIndex(), 1);
    EXPECT_TRUE(logged("[queue] action=replace tracks=3 start=1 repeat=off"));
    EXPECT_EQ(snapshot().trackID, "b");
    EXPECT_EQ(snapshot().state, State::playing);

    for (std::int64_t start : {-1, 7}) {
        coordinator->replaceQueue(given, start, client(), capabilities());
        drain();
        EXPECT_EQ(snapshot().trackID, "c");
    }
}

TEST_F(Transport, NextPreviousAndSelectFollowTheQueue) {
    make();
    const std::vector<Track> tracks{makeTrack("a", 1), makeTrack("b", 2), makeTrack("c", 3)};
    coordinator->replaceQueue(tracks, 2, client(), capabilities());
    drain();
    const auto loads = standard->count("loadDirectStream");
    coordinator->next(std::nullopt);
    drain();
    EXPECT_EQ(standard->count("loadDirectStream"), loads) << "at the end with repeat off nothing happens";
    EXPECT_EQ(snapshot().trackID, "c");

    coordinator->select(9, std::nullopt);
    drain();
    EXPECT_EQ(snapshot().trackID, "c");

    coordinator->select(0, std::nullopt);
    drain();
    EXPECT_EQ(snapshot().trackID, "a");
    coordinator->queue().setRepeatMode(PlaybackQueue::RepeatMode::all);
    coordinator->previous(std::nullopt);
    drain();
    EXPECT_EQ(snapshot().trackID, "c");
    // Repeat one does not hold the track for a user's skip.
    coordinator->queue().setRepeatMode(PlaybackQueue::RepeatMode::one);
    coordinator->previous(std::nullopt);
    drain();
    EXPECT_EQ(snapshot().trackID, "b");
    EXPECT_EQ(snapshot().state, State::playing);

    // The remote next command uses the active client.
    EXPECT_TRUE(nowPlaying->send(RemoteCommand::nextTrack));
    drain();
    EXPECT_EQ(snapshot().trackID, "c");
}

TEST_F(Transport, ToggleStopAndTheNowPlayingEntry) {
    make();
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    coordinator->togglePlayPause();
    EXPECT_EQ(snapshot().state, State::paused);
    EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::paused);
    drain();
    EXPECT_FALSE(scheduler.isPlaybackCritical());
    standard->time = 12;
    EXPECT_TRUE(nowPlaying->send(RemoteCommand::play));
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(snapshot().mediaPosition, 12);
    drain();
    EXPECT_TRUE(scheduler.isPlaybackCritical());

    // Artwork set earlier stays when an update brings none.
    coordinator->updateNowPlayingInfo(makeTrack("t1"), testing::album("Artist", "Album"),
                                      testing::coverOf("album"));
    coordinator->updateNowPlayingInfo(makeTrack("t1"), testing::album("Artist", "Album"), std::nullopt);
    ASSERT_TRUE(nowPlaying->info()->artwork);
    EXPECT_EQ(nowPlaying->info()->artist, "Artist");
    EXPECT_EQ(nowPlaying->info()->playbackRate, 1.0);

    // Toggle while buffering resumes rather than pausing.
    standard->holdPreparations = true;
    coordinator->playStream(makeTrack("t2"), client(), capabilities(), std::nullopt, true, false);
    drain();
    ASSERT_EQ(snapshot().state, State::buffering);
    const auto plays = standard->count("play");
    coordinator->togglePlayPause();
    EXPECT_EQ(standard->count("play"), plays + 1);

    // Stop during a pending attempt: the attempt's late audio changes nothing.
    coordinator->stopAndClear();
    standard->answer(0);
    drain();
    EXPECT_EQ(snapshot(), PlaybackSession::Snapshot{});
    EXPECT_TRUE(coordinator->queue().canonicalTracks().empty());
    EXPECT_FALSE(nowPlaying->info());
    EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::stopped);
    EXPECT_FALSE(coordinator->activeClient());
    EXPECT_FALSE(scheduler.isPlaybackCritical());
}

TEST_F(Transport, PlayAfterTheEndOfTheQueueStartsTheShownTrackAgainFromItsStart) {
    make();
    const std::vector<Track> tracks{makeTrack("a", 1), makeTrack("b", 2)};
    bool downloaded = false;
    coordinator->resolveOfflineFile = [&](const Track& t, std::function<void(std::optional<std::filesystem::path>)> r) {
        r(downloaded ? std::optional<std::filesystem::path>("/" + t.id + ".flac") : std::nullopt);
    };
    for (const bool fromDisk : {false, true}) {
        for (const bool desktop : {false, true}) {
            SCOPED_TRACE(std::string(fromDisk ? "downloaded" : "streamed") + (desktop ? ", desktop Play" : ", bar"));
            downloaded = fromDisk;
            if (fromDisk)
                coordinator->playFile(tracks[1], "/b.flac", tracks, 1, client(), capabilities(), false);
            else
                coordinator->replaceQueue(tracks, 1, client(), capabilities());
            drain();
            standard->onTimeUpdate(199.5);
            standard->onPlaybackEnded();
            drain();
            ASSERT_EQ(snapshot().state, State::paused);
            EXPECT_EQ(snapshot().mediaPosition, 199.5);
            EXPECT_FALSE(nowPlaying->transportAvailability().canSeek) << "nothing loaded to move";
            // Nothing to pause or move; the end is not kept as where to resume.
            nowPlaying->send(RemoteCommand::pause);
            bool moved = true;
            coordinator->seek(20, [&](bool value) { moved = value; });
            drain();
            EXPECT_FALSE(moved);
            EXPECT_EQ(coordinator->session().resumePosition("b"), 0);

            const auto streams = standard->count("loadDirectStream");
            const auto files = standard->count("loadLocalFile");
            standard->holdPreparations = true;
            if (desktop) {
                EXPECT_TRUE(nowPlaying->send(RemoteCommand::play));
            } else {
                coordinator->togglePlayPause();
            }
            drain();
            EXPECT_EQ(standard->count("loadDirectStream"), streams + (fromDisk ? 0 : 1));
            EXPECT_EQ(standard->count("loadLocalFile"), files + (fromDisk ? 1 : 0));
            EXPECT_NE(snapshot().state, State::playing) << "playing before any sound";
            EXPECT_EQ(snapshot().mediaPosition, 0);
            EXPECT_NE(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
            ASSERT_EQ(standard->pending.size(), 1u);
            EXPECT_EQ(standard->pending.front().position, 0) << "from the start";
            standard->answer(0);
            standard->holdPreparations = false;
            drain();
            EXPECT_EQ(snapshot().trackID, "b");
            EXPECT_EQ(snapshot().state, State::playing);
            if (!fromDisk) {
                EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
            }
            EXPECT_TRUE(nowPlaying->transportAvailability().canSeek);
        }
    }
}

TEST_F(Transport, AfterALaunchTheDesktopsPlayStartsTheStoredQueueAndOnlyWhatActsIsOffered) {
    using A = TransportAvailability;
    make();
    const std::vector<Track> tracks{makeTrack("a", 1), makeTrack("b", 2), makeTrack("c", 3)};
    coordinator->replaceQueue(tracks, 1, client(), capabilities());
    drain();
    // A launch: a coordinator on the same settings, with the queue restored and nothing loaded.
    const auto launch = [&] {
        coordinator.reset();
        nowPlaying = std::make_shared<MemoryNowPlayingCenter>();
        make();
        drain();
    };
    launch();
    ASSERT_EQ(coordinator->queue().currentIndex(), 1);
    EXPECT_EQ(nowPlaying->transportAvailability(), (A{true, false, false, false}));
    EXPECT_FALSE(nowPlaying->sendSeek(5));

    // The owner's restore is what the desktop's Play runs.
    int restores = 0;
    coordinator->playStoredQueue = [&] {
        ++restores;
        coordinator->playStream(*coordinator->queue().currentTrack(), client(), capabilities(), std::nullopt, true,
                                false);
    };
    EXPECT_TRUE(nowPlaying->send(RemoteCommand::play));
    drain();
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(snapshot().trackID, "b");
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
    EXPECT_EQ(nowPlaying->transportAvailability(), (A{true, true, true, true}));
    EXPECT_TRUE(nowPlaying->send(RemoteCommand::nextTrack));
    drain();
    EXPECT_EQ(snapshot().trackID, "c");

    // Without an owner's restore the queue's track plays as any queue track does.
    launch();
    coordinator->resolveOfflineFile = [](const Track& t, std::function<void(std::optional<std::filesystem::path>)> r) {
        r("/" + t.id + ".flac");
    };
    EXPECT_TRUE(nowPlaying->send(RemoteCommand::play));
    drain();
    ASSERT_FALSE(standard->loadedFiles.empty());
    EXPECT_EQ(standard->loadedFiles.back(), "/c.flac");
    EXPECT_EQ(snapshot().trackID, "c");
    EXPECT_EQ(snapshot().state, State::playing);
}

TEST_F(Transport, SkipsThatWaitAreDroppedWhenADownloadedAlbumIsPlayed) {
    make();
    const std::vector<Track> first{makeTrack("a1", 1), makeTrack("a2", 2), makeTrack("a3", 3)};
    coordinator->replaceQueue(first, 0, client(), capabilities());
    drain();
    standard->holdPreparations = true;
    coordinator->next(std::nullopt);
    drain();
    coordinator->next(std::nullopt);
    drain();
    const auto streams = standard->count("loadDirectStream");
    const std::vector<Track> second{makeTrack("b1", 1), makeTrack("b2", 2), makeTrack("b3", 3)};
    coordinator->playFile(second[1], "/b2.flac", second, 1, client(), capabilities(), false);
    drain();
    while (!standard->pending.empty()) {
        standard->answer(0);
        drain();
    }
    EXPECT_EQ(coordinator->queue().canonicalTracks(), second);
    EXPECT_EQ(coordinator->queue().currentIndex(), 1);
    EXPECT_EQ(snapshot().trackID, "b2");
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(standard->loadedFiles, std::vector<std::filesystem::path>{"/b2.flac"});
    EXPECT_EQ(standard->count("loadDirectStream"), streams) << "no attempt after the album's";
}

TEST_F(Transport, ASeekOfThePlayingTrackWhileTheNextCopyIsResolvedLeavesTheStepDue) {
    make();
    // The next track's copy takes seconds to resolve (a DSD rendering).
    std::function<void(std::optional<std::filesystem::path>)> copy;
    coordinator->resolveOfflineFile = [&](const Track&, std::function<void(std::optional<std::filesystem::path>)> r) {
        copy = std::move(r);
    };
    const std::vector<Track> tracks{makeTrack("al-3/tr 1", 1), makeTrack("al-3/tr 2", 2), makeTrack("al-3/tr 3", 3)};
    coordinator->playFile(tracks[0], "/music/1.flac", tracks, 0, client(), capabilities(), false);
    drain();
    coordinator->next(std::nullopt);
    drain();
    ASSERT_TRUE(copy);
    bool moved = false;
    coordinator->seek(50, [&](bool value) { moved = value; });
    drain();
    EXPECT_TRUE(moved);
    EXPECT_EQ(snapshot().trackID, tracks[0].id);
    EXPECT_EQ(snapshot().mediaPosition, 50);

    copy("/music/2.flac");
    drain();
    EXPECT_FALSE(logged("state=superseded-during-resolve"));
    EXPECT_EQ(standard->loadedFiles.back(), "/music/2.flac");
    EXPECT_EQ(coordinator->queue().currentIndex(), 1);
    EXPECT_EQ(snapshot().trackID, tracks[1].id);
    EXPECT_EQ(snapshot().state, State::playing);
}

TEST_F(Transport, SleepPausesAndWakeResumesTheSameTrackAtItsPosition) {
    make();
    // Sleeping while paused saves nothing.
    sleepWake->sleep();
    drain();
    EXPECT_FALSE(coordinator->sleepResume());

    coordinator->setDirectOutputEnabled(true);
    const std::vector<Track> tracks{makeTrack("a", 1), makeTrack("b", 2)};
    coordinator->replaceQueue(tracks, 0, client(), capabilities());
    drain();
    ASSERT_EQ(coordinator->backend(), exclusive);
    exclusive->onTimeUpdate(75.8);
    sleepWake->sleep();
    drain();
    EXPECT_TRUE(logged("sleep track=present position=75"));
    EXPECT_EQ(coordinator->backend(), standard);
    EXPECT_EQ(snapshot().state, State::paused);
    ASSERT_TRUE(coordinator->sleepResume());
    EXPECT_EQ(coordinator->sleepResume()->position, 75.8);

    // Woken after the queue moved on: no resume, the record stays.
    coordinator->queue().select(1);
    sleepWake->wake();
    drain();
    EXPECT_TRUE(coordinator->sleepResume());
    EXPECT_EQ(snapshot().state, State::paused);

    coordinator->queue().select(0);
    sleepWake->wake();
    drain();
    EXPECT_FALSE(coordinator->sleepResume());
    EXPECT_TRUE(logged("wake action=resume"));
    EXPECT_EQ(snapshot().trackID, "a");
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(snapshot().mediaPosition, 75.8);
}

}  // namespace
}  // namespace nadrel

#include "Nadrel/Server/NavidromeRouteAuthority.hpp"
#include "tests/Support/FakeNetworkPathMonitor.hpp"

namespace nadrel {
namespace {

using NetworkContextFollowing = testing::CoordinatorFixture;

TEST_F(NetworkContextFollowing, TheCoordinatorFollowsTheMonitorAndGatesMobileData) {
    NavidromeRouteAuthority authority;
    auto fake = std::make_unique<network::FakeNetworkPathMonitor>();
    auto paths = fake->controller();
    auto monitor = NetworkContextMonitor::create(main, authority, std::move(fake));
    auto environment = baseEnvironment();
    environment.networkMonitor = monitor;
    coordinator = PlaybackCoordinator::create(std::move(environment));
    EXPECT_EQ(coordinator->networkContext(), sorvan::SVStreamNetworkContext::desktop);

    paths->send(network::NetworkPath{"wwan0", true, {"wwan0"}});
    drain();
    EXPECT_EQ(coordinator->networkContext(), sorvan::SVStreamNetworkContext::cellular);
    coordinator->playStream(testing::makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    EXPECT_EQ(snapshot().message, PlaybackCoordinator::kMobileDataMessage);

    paths->send(network::NetworkPath{"eth0", false, {"eth0"}});
    drain();
    EXPECT_EQ(coordinator->networkContext(), sorvan::SVStreamNetworkContext::desktop);
    coordinator.reset();
    paths->send(network::NetworkPath{"wwan0", true, {"wwan0"}});
    drain();  // the observation ended with the coordinator
}

}  // namespace
}  // namespace nadrel

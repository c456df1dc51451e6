// How a track stops: what the session, the desktop and the owner are told
// when a start fails, and what Play does afterwards, on every way into
// playback (streamed, downloaded, a restored queue) and on both backends.
#include "CoordinatorTestSupport.hpp"

namespace nadrel {
namespace {

using testing::CoordinatorFixture;
using testing::FakeBackend;
using testing::makeTrack;
using State = PlaybackSession::State;

struct TrackEnd : CoordinatorFixture {
    /// Answers every start either backend holds, as a failure or as sound
    /// (a file Direct Output fails goes on to the standard backend).
    void answerHeld(bool sounds) {
        drain();
        for (bool any = true; any;) {
            any = false;
            for (auto* backend : {exclusive.get(), standard.get()}) {
                if (backend->pending.empty()) continue;
                any = true;
                if (sounds) backend->answer(0);
                else backend->answer(0, failure("connection closed by http://127.0.0.1:4533/rest/stream.view?t=tok"));
                drain();
            }
        }
    }
};

TEST_F(TrackEnd, AFailedStartShowsItsTrackPausedAtZeroAndEveryPlayIsANewAttemptThatSaysPlayingOnlyAtSound) {
    enum class Way { streamed, downloaded, restored };
    const struct {
        const char* name;
        Way way;
        bool directOutput;
    } rows[] = {
        {"streamed, standard", Way::streamed, false},
        {"streamed, Direct Output", Way::streamed, true},
        {"downloaded, standard", Way::downloaded, false},
        {"downloaded, Direct Output", Way::downloaded, true},
        {"a restored queue, streamed", Way::restored, false},
        {"a restored queue, Direct Output", Way::restored, true},
    };
    const Track old = makeTrack("al-1/old", 1);
    const std::vector<Track> album{makeTrack("al-2/tr 1", 1), makeTrack("al-2/tr 2", 2)};
    const Track& shown = album[0];
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        standard = std::make_shared<FakeBackend>("standard", main);
        exclusive = std::make_shared<FakeBackend>("exclusive", main);
        nowPlaying = std::make_shared<MemoryNowPlayingCenter>();
        std::vector<std::string> failed;
        std::vector<std::string> started;
        // The coordinator as its owner sets it up.
        const auto launch = [&] {
            coordinator.reset();
            make();
            coordinator->setDirectOutputEnabled(row.directOutput);
            coordinator->resolveOfflineFile = [&](const Track& t,
                                                  std::function<void(std::optional<std::filesystem::path>)> r) {
                r(row.way == Way::downloaded ? std::optional<std::filesystem::path>("/music/" + t.id + ".flac")
                                             : std::nullopt);
            };
            coordinator->resolveExclusiveSource = [](const Track&, std::function<void(std::shared_ptr<PCMSource>)> r) {
                r(testing::fakeSource());
            };
            coordinator->onPlaybackFailed = [&](const Track& t) { failed.push_back(t.id); };
            coordinator->onPlaybackStarted = [&](const Track& t, DeliveryKind) { started.push_back(t.id); };
            coordinator->playStoredQueue = [&] {
                coordinator->playStream(shown, client(), capabilities(), 42, true, false);
            };
        };
        launch();
        FakeBackend& used = row.directOutput ? *exclusive : *standard;
        if (row.way == Way::restored) {
            // The queue of an earlier run; nothing is loaded after the launch.
            coordinator->replaceQueue(album, 0, client(), capabilities());
            drain();
            nowPlaying = std::make_shared<MemoryNowPlayingCenter>();
            launch();
        } else {
            // Another album plays when the start fails.
            coordinator->replaceQueue({old}, 0, client(), capabilities());
            drain();
            coordinator->updateNowPlayingInfo(old, testing::album("Old Artist", "Old Album"),
                                              testing::coverOf("other"));
            used.onTimeUpdate(180);
            ASSERT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
        }
        started.clear();

        standard->holdPreparations = exclusive->holdPreparations = true;
        switch (row.way) {
            case Way::streamed: coordinator->replaceQueue(album, 0, client(), capabilities()); break;
            case Way::downloaded:
                coordinator->playFile(shown, "/music/a.flac", album, 0, client(), capabilities(), false);
                break;
            case Way::restored: EXPECT_TRUE(nowPlaying->send(RemoteCommand::play)); break;
        }
        drain();
        ASSERT_FALSE(used.pending.empty());
        EXPECT_NE(nowPlaying->playbackState(), NowPlayingPlaybackState::playing) << "no sound yet";
        answerHeld(false);

        const auto expectFailedAtZero = [&](std::size_t failures) {
            EXPECT_EQ(snapshot().state, State::failed);
            EXPECT_EQ(snapshot().trackID, shown.id);
            EXPECT_EQ(snapshot().mediaPosition, 0) << "the bar shows its start";
            ASSERT_TRUE(snapshot().message);
            EXPECT_EQ(snapshot().message->find("?t="), std::string::npos) << "no token in the shown text";
            EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::paused);
            const auto info = nowPlaying->info();
            ASSERT_TRUE(info);
            EXPECT_EQ(info->trackID, shown.id);
            EXPECT_EQ(info->title, shown.title);
            EXPECT_EQ(info->durationSeconds, shown.duration);
            EXPECT_EQ(info->elapsedSeconds, 0);
            EXPECT_EQ(info->playbackRate, 0);
            EXPECT_FALSE(info->artist) << "nothing of the album that played before";
            EXPECT_FALSE(info->artwork) << "nothing of the album that played before";
            EXPECT_FALSE(nowPlaying->transportAvailability().canSeek) << "nothing is loaded";
            EXPECT_EQ(failed, std::vector<std::string>(failures, shown.id));
            EXPECT_EQ(coordinator->backend(), standard) << "Direct Output gives its device back";
            EXPECT_GT(used.count("stop"), 0u);
        };
        expectFailedAtZero(1);
        EXPECT_TRUE(started.empty());
        // A pause finds nothing to pause, a seek nothing to move.
        nowPlaying->send(RemoteCommand::pause);
        bool moved = true;
        coordinator->seek(20, [&](bool value) { moved = value; });
        drain();
        EXPECT_FALSE(moved);
        EXPECT_EQ(snapshot().state, State::failed);

        // The bar's button, then the desktop's Play: each a new attempt at
        // the shown track from its start, silent and not "Playing" until it
        // sounds. The first fails again; the second sounds.
        for (const bool desktop : {false, true}) {
            SCOPED_TRACE(desktop ? "the desktop's Play" : "the bar's button");
            used.preparedAt.clear();
            if (desktop) EXPECT_TRUE(nowPlaying->send(RemoteCommand::play));
            else coordinator->togglePlayPause();
            drain();
            ASSERT_FALSE(used.pending.empty()) << "no new attempt";
            EXPECT_EQ(used.preparedAt.front(), 0) << "from its start";
            EXPECT_EQ(snapshot().trackID, shown.id);
            EXPECT_NE(snapshot().state, State::playing);
            EXPECT_NE(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
            const bool sounds = desktop;
            answerHeld(sounds);
            if (!sounds) {
                expectFailedAtZero(2);
                continue;
            }
            EXPECT_EQ(snapshot().state, State::playing);
            EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
            EXPECT_EQ(nowPlaying->info()->trackID, shown.id);
            EXPECT_EQ(nowPlaying->info()->playbackRate, 1.0);
            EXPECT_TRUE(nowPlaying->transportAvailability().canSeek);
            EXPECT_EQ(started, std::vector<std::string>{shown.id});
        }
        coordinator.reset();
        drain();
    }
}

TEST_F(TrackEnd, AStartThatFailsBeforeItLoadsSilencesWhatPlayedAndAFailureReportedTwiceEndsOnce) {
    make();
    int failures = 0;
    coordinator->onPlaybackFailed = [&](const Track&) { ++failures; };
    coordinator->replaceQueue({makeTrack("a", 1)}, 0, client(), capabilities());
    drain();
    ASSERT_EQ(snapshot().state, State::playing);
    // Mobile data without permission refuses the next start before any
    // backend is loaded: the track that played must not go on under it.
    coordinator->setNetworkContext(sorvan::SVStreamNetworkContext::cellular);
    const auto stops = standard->count("stop");
    coordinator->replaceQueue({makeTrack("b", 1)}, 0, client(), capabilities());
    drain();
    EXPECT_EQ(snapshot().state, State::failed);
    EXPECT_EQ(snapshot().trackID, "b");
    EXPECT_GT(standard->count("stop"), stops);
    EXPECT_EQ(nowPlaying->info()->trackID, "b");
    EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::paused);
    EXPECT_FALSE(scheduler.isPlaybackCritical());
    EXPECT_EQ(failures, 1);

    // An item failure whose public-route attempt failed too ends the track once.
    coordinator->setNetworkContext(sorvan::SVStreamNetworkContext::desktop);
    coordinator->setConfiguredPublicClient(publicClient());
    coordinator->replaceQueue({makeTrack("c", 1)}, 0, client(), capabilities());
    drain();
    ASSERT_EQ(snapshot().state, State::playing);
    standard->scriptedFailures.push_back(failure("public route down"));
    standard->onItemFailure(failure("lan down"));
    drain();
    EXPECT_EQ(snapshot().state, State::failed);
    EXPECT_EQ(snapshot().trackID, "c");
    EXPECT_EQ(failures, 2);
}

// A downloaded copy its owner cannot read (a rendering that failed) never
// reaches a backend; it ends as a failure all the same, and the file Direct
// Output played before is not what the standard backend takes up for it.
TEST_F(TrackEnd, AStartItsOwnerCannotBeginEndsAsAFailureAndReplaysNothingThatPlayedBefore) {
    make();
    int failures = 0;
    coordinator->onPlaybackFailed = [&](const Track&) { ++failures; };
    coordinator->setDirectOutputEnabled(true);
    coordinator->resolveExclusiveSource = [](const Track&, std::function<void(std::shared_ptr<PCMSource>)> r) {
        r(testing::fakeSource());
    };
    const std::vector<Track> album{makeTrack("al-3/01", 1), makeTrack("al-3/02", 2, "dsf")};
    coordinator->playFile(album[0], "/music/al-3-01.media", album, 0, std::nullopt, std::nullopt, false);
    drain();
    ASSERT_EQ(snapshot().state, State::playing);
    ASSERT_FALSE(exclusive->calls.empty()) << "the first track plays on Direct Output";

    coordinator->failStart(album[1], album, 1, "rendering failed: no DSD header");
    drain();
    EXPECT_EQ(snapshot().state, State::failed);
    EXPECT_EQ(snapshot().trackID, "al-3/02");
    EXPECT_EQ(snapshot().mediaPosition, 0);
    EXPECT_EQ(exclusive->calls.back(), "stop") << "what sounded stops";
    EXPECT_TRUE(standard->loadedFiles.empty()) << "the earlier file was played again";
    EXPECT_EQ(nowPlaying->info()->trackID, "al-3/02");
    EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::paused);
    EXPECT_EQ(coordinator->queue().currentIndex(), 1);
    EXPECT_FALSE(scheduler.isPlaybackCritical());
    EXPECT_EQ(failures, 1);
}

}  // namespace
}  // namespace nadrel

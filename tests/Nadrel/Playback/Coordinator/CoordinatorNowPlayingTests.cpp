// What the coordinator tells the desktop's now-playing centre (the entry,
// its elapsed time and rate, the transport controls) and how it takes bursts
// of transport commands.
#include "CoordinatorTestSupport.hpp"

namespace nadrel {
namespace {

using testing::CoordinatorFixture;
using testing::makeTrack;
using State = PlaybackSession::State;

// Adds the owner's side to the fixture: a hook that publishes the full entry, and a check for that
// entry. Tests that leave the hook out see what the coordinator publishes by itself.
struct NowPlaying : CoordinatorFixture {
    /// The owner's started hook as the view model installs it: the full
    /// entry, with the album's cover.
    void installFullEntryHook() {
        coordinator->onPlaybackStarted = [this](const Track& track, DeliveryKind) {
            coordinator->updateNowPlayingInfo(track, testing::album("Otto Vale", "Night Trains"),
                                              testing::coverOf("album"));
        };
    }
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    void expectFullEntryOf(const Track& track) {
        const auto info = nowPlaying->info();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->trackID, track.id);
        EXPECT_EQ(info->title, track.title);
        EXPECT_EQ(info->artist, "Otto Vale");
        EXPECT_EQ(info->albumTitle, "Night Trains");
        EXPECT_EQ(info->durationSeconds, track.duration);
        EXPECT_TRUE(info->artwork);
    }
};

TEST_F(NowPlaying, TheFullEntryOfTheCurrentTrackSurvivesEveryKindOfTrackChange) {
    make();
    installFullEntryHook();
    const std::vector<Track> tracks{makeTrack("al-1/tr 1", 1), makeTrack("al-1/tr 2", 2), makeTrack("al-1/tr 3", 3)};
    coordinator->replaceQueue(tracks, 0, client(), capabilities());
    drain();
    expectFullEntryOf(tracks[0]);

    coordinator->next(std::nullopt);
    drain();
    expectFullEntryOf(tracks[1]);

    // The end of a track advances on its own.
    standard->onPlaybackEnded();
    drain();
    ASSERT_EQ(snapshot().trackID, tracks[2].id);
    expectFullEntryOf(tracks[2]);

    coordinator->previous(std::nullopt);
    drain();
    expectFullEntryOf(tracks[1]);

    // Without the hook the commit's entry stands alone: the track's own
    // identifier and length, nothing of the previous track's album.
    coordinator->onPlaybackStarted = nullptr;
    // Plants a foreign entry, so that a field left standing by the commit shows up as old data.
    nowPlaying->setInfo(NowPlayingInfo{"Old", "Old Artist", "Old Album", 5.0, 1.0, 9.0, "old", std::nullopt,
                                       NowPlayingArtwork::identifierOfAlbum("server", "old-album")});
    coordinator->next(std::nullopt);
    drain();
    const auto info = nowPlaying->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->trackID, tracks[2].id);
    EXPECT_EQ(info->durationSeconds, tracks[2].duration);
    EXPECT_FALSE(info->artist);
    EXPECT_FALSE(info->albumTitle);
}

TEST_F(NowPlaying, ASeekThatTakesOverAStartRunsTheWholeStartOnce) {
    make();
    installFullEntryHook();
    std::vector<std::pair<std::string, DeliveryKind>> started;
    // The init-capture copies the installed hook before the assignment replaces it, so the wrapper
    // records the start and still publishes the full entry.
    coordinator->onPlaybackStarted = [&, fullEntry = coordinator->onPlaybackStarted](const Track& track,
                                                                                     DeliveryKind kind) {
        started.emplace_back(track.id, kind);
        fullEntry(track, kind);
    };
    const std::vector<Track> tracks{makeTrack("al-1/tr 1", 1), makeTrack("al-1/tr 2", 2)};
    coordinator->replaceQueue(tracks, 0, client(), capabilities());
    drain();
    // Next, and at once a seek: the seek's first audio is the new track's start.
    standard->holdPreparations = true;
    coordinator->next(std::nullopt);
    drain();
    bool moved = false;
    coordinator->seek(30, [&](bool value) { moved = value; });
    drain();
    // Two preparations are open: the new track's start at 0 and the seek at 30.
    ASSERT_EQ(standard->pending.size(), 2u);
    // The start that was taken over is answered first; it must neither count as a start nor keep
    // the seek from finishing.
    standard->answer(0);
    drain();
    standard->answer(30);
    drain();
    EXPECT_TRUE(moved);
    ASSERT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(snapshot().mediaPosition, 30);
    expectFullEntryOf(tracks[1]);
    EXPECT_EQ(nowPlaying->info()->elapsedSeconds, 30);
    EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
    // One start for each track. A second entry for tracks[1] would mean that both the replaced
    // start and the seek had reported it.
    const std::vector<std::pair<std::string, DeliveryKind>> once{{tracks[0].id, DeliveryKind::direct},
                                                                 {tracks[1].id, DeliveryKind::direct}};
    EXPECT_EQ(started, once);

    // A seek of a track that has started is no start.
    coordinator->seek(60);
    drain();
    // Preparations are still held from above, so this seek needs its own answer.
    standard->answer(60);
    drain();
    EXPECT_EQ(snapshot().mediaPosition, 60);
    EXPECT_EQ(started, once);
}

TEST_F(NowPlaying, ElapsedTimeAndRateFollowPauseResumeAndSeeks) {
    make();
    coordinator->replaceQueue({makeTrack("a")}, 0, client(), capabilities());
    drain();
    ASSERT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(nowPlaying->info()->playbackRate, 1.0);

    standard->onTimeUpdate(42);
    // There is no drain before the checks, so the entry has to be updated within the call itself.
    coordinator->togglePlayPause();
    EXPECT_EQ(nowPlaying->info()->elapsedSeconds, 42);
    EXPECT_EQ(nowPlaying->info()->playbackRate, 0.0);

    standard->time = 42;
    coordinator->togglePlayPause();
    EXPECT_EQ(nowPlaying->info()->elapsedSeconds, 42);
    EXPECT_EQ(nowPlaying->info()->playbackRate, 1.0);
    // Pausing and resuming at the same place must not be announced as a jump in position.
    EXPECT_EQ(nowPlaying->jumps(), 0);

    bool moved = false;
    coordinator->seek(90, [&](bool value) { moved = value; });
    drain();
    ASSERT_TRUE(moved);
    EXPECT_EQ(nowPlaying->info()->elapsedSeconds, 90);
    EXPECT_EQ(nowPlaying->jumps(), 1);

    // A seek that fails is no jump.
    standard->scriptedFailures.push_back(std::make_exception_ptr(std::runtime_error("gone")));
    coordinator->seek(10);
    drain();
    EXPECT_EQ(nowPlaying->jumps(), 1);
}

TEST_F(NowPlaying, SeeksOfTheMediaControlsKeepOnlyTheLatestWhileOneRuns) {
    make();
    coordinator->replaceQueue({makeTrack("a")}, 0, client(), capabilities());
    drain();
    standard->holdPreparations = true;
    const auto before = standard->preparedAt.size();
    // All four are accepted, but only 10 reaches the backend. 20 and 30 are each replaced by the
    // next target, which leaves 40 to run once 10 is answered.
    for (double target : {10.0, 20.0, 30.0, 40.0}) EXPECT_TRUE(nowPlaying->sendSeek(target));
    drain();
    ASSERT_EQ(standard->preparedAt.size(), before + 1);
    standard->answer(10);
    drain();
    ASSERT_EQ(standard->preparedAt.size(), before + 2);
    EXPECT_EQ(standard->preparedAt.back(), 40);
    standard->answer(40);
    drain();
    EXPECT_EQ(snapshot().mediaPosition, 40);
    EXPECT_EQ(nowPlaying->info()->elapsedSeconds, 40);

    // Nothing loaded: the controls' seek is refused.
    coordinator->stopAndClear();
    EXPECT_FALSE(nowPlaying->sendSeek(5));
}

TEST_F(NowPlaying, ABurstOfSkipsStartsOneAttemptForWhereTheQueueEndsUp) {
    make();
    std::vector<Track> tracks;
    for (int i = 0; i < 10; ++i) tracks.push_back(makeTrack("tr-" + std::to_string(i), i + 1));
    coordinator->replaceQueue(tracks, 0, client(), capabilities());
    drain();
    // Without repeat the skips would stop at the tenth track instead of wrapping round.
    coordinator->queue().setRepeatMode(PlaybackQueue::RepeatMode::all);
    standard->holdPreparations = true;
    const auto loads = standard->count("loadDirectStream");

    int finished = 0;
    for (int i = 0; i < 1000; ++i) {
        // Each skip has a completion, and all 1000 must be called, also for the skips that never
        // start an attempt of their own.
        coordinator->next(std::nullopt, [&] { ++finished; });
        drain();
    }
    EXPECT_EQ(standard->count("loadDirectStream"), loads + 1) << "one attempt while the first one starts";
    EXPECT_EQ(coordinator->queue().currentIndex(), 1) << "the queue moves once, when that attempt has started";
    standard->answer(0);
    drain();
    // The first skip moved the queue to 1 and the 999 that waited add up from there: 1 + 999 =
    // 1000, which is index 0 of ten tracks.
    EXPECT_EQ(coordinator->queue().currentIndex(), 1000 % 10);
    EXPECT_EQ(standard->count("loadDirectStream"), loads + 2) << "and one for where the queue ended up";
    EXPECT_EQ(snapshot().trackID, "tr-0");
    standard->answer(0);
    drain();
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(snapshot().trackID, "tr-0");
    EXPECT_EQ(finished, 1000);

    // Skips that come back to the track being started start nothing more.
    coordinator->next(std::nullopt);
    coordinator->previous(std::nullopt);
    coordinator->next(std::nullopt);
    drain();
    // Counted while that attempt is held, so any load added by the next pair of skips would show.
    const auto afterReturn = standard->count("loadDirectStream");
    coordinator->previous(std::nullopt);
    coordinator->next(std::nullopt);
    drain();
    standard->answer(0);
    drain();
    EXPECT_EQ(standard->count("loadDirectStream"), afterReturn);
    EXPECT_EQ(snapshot().trackID, "tr-1");

    // A new queue while skips wait: they are forgotten, the new queue plays.
    coordinator->next(std::nullopt);
    drain();
    coordinator->next(std::nullopt);
    coordinator->replaceQueue({makeTrack("other")}, 0, client(), capabilities());
    drain();
    // Answers whatever is still held, the replaced attempts included, without relying on how many
    // there are.
    while (!standard->pending.empty()) {
        standard->answer(0);
        drain();
    }
    EXPECT_EQ(snapshot().trackID, "other");
    EXPECT_EQ(snapshot().state, State::playing);
}

TEST_F(NowPlaying, TransportControlsFollowTheQueue) {
    make();
    using A = TransportAvailability;
    // The four flags stand for play, next, previous and seek, in that order.
    EXPECT_EQ(nowPlaying->transportAvailability(), (A{false, false, false, false}));
    const std::vector<Track> tracks{makeTrack("a", 1), makeTrack("b", 2), makeTrack("c", 3)};
    coordinator->replaceQueue(tracks, 0, client(), capabilities());
    drain();
    EXPECT_EQ(nowPlaying->transportAvailability(), (A{true, true, false, true}));
    coordinator->select(2, std::nullopt);
    drain();
    EXPECT_EQ(nowPlaying->transportAvailability(), (A{true, false, true, true}));
    coordinator->queue().setRepeatMode(PlaybackQueue::RepeatMode::all);
    // Repeating the whole queue gives the last track a next one; the change shows without a drain.
    EXPECT_EQ(nowPlaying->transportAvailability(), (A{true, true, true, true}));
    coordinator->queue().setRepeatMode(PlaybackQueue::RepeatMode::off);
    // With shuffle on, the ends are those of the shuffle order.
    coordinator->queue().setShuffle(true);
    const auto& order = coordinator->queue().shuffleOrder();
    // Finds where track index 2 landed in the shuffled order. With the order 2, 0, 1 it is first,
    // at 0, so there is a next track but no previous one.
    const auto at = std::find(order.begin(), order.end(), 2) - order.begin();
    EXPECT_EQ(nowPlaying->transportAvailability(), (A{true, at < 2, at > 0, true}));
    coordinator->stopAndClear();
    EXPECT_EQ(nowPlaying->transportAvailability(), (A{false, false, false, false}));
    // Tracks added to an empty queue can be played; nothing is loaded to
    // seek in, and no attempt has a client to skip with.
    coordinator->queue().append({makeTrack("d", 4), makeTrack("e", 5)});
    EXPECT_EQ(nowPlaying->transportAvailability(), (A{true, false, false, false}));
}

}  // namespace
}  // namespace nadrel

// What the user asks of a track that is still starting (pause, play, seek,
// stop), on both backends, streamed and downloaded: the request holds for
// the new track and never reaches the previous track's item.
#include "CoordinatorTestSupport.hpp"

namespace nadrel {
namespace {

using testing::CoordinatorFixture;
using testing::FakeBackend;
using testing::makeTrack;
using State = PlaybackSession::State;

struct StartRequests : CoordinatorFixture {
    struct Row {
        const char* name;
        bool downloaded;
        bool directOutput;
    };
    static constexpr Row kRows[] = {
        {"streamed, standard", false, false},
        {"streamed, Direct Output", false, true},
        {"downloaded, standard", true, false},
        {"downloaded, Direct Output", true, true},
    };

    const Track previous = makeTrack("6f1c2a4e-0b7d-4c55-9a43-1d2e3f405162", 1);
    const Track next = makeTrack("al-2/8d0e9b71-3c2a-4f11-b6de-7a8b9c0d1e2f", 2);
    std::vector<std::string> started;
    // Direct Output's sources, answered when the test says so.
    std::deque<std::function<void(std::shared_ptr<PCMSource>)>> sources;

    /// A fresh coordinator (and backends) playing `previous` on the
    /// standard backend, with Direct Output then set as the row says.
    void playPrevious(const Row& row) {
        standard = std::make_shared<FakeBackend>("standard", main);
        exclusive = std::make_shared<FakeBackend>("exclusive", main);
        nowPlaying = std::make_shared<MemoryNowPlayingCenter>();
        coordinator.reset();
        started.clear();
        sources.clear();
        make();
        coordinator->resolveOfflineFile = [downloaded = row.downloaded](
                                              const Track& t, std::function<void(std::optional<std::filesystem::path>)> r) {
            r(downloaded ? std::optional<std::filesystem::path>("/music/" + t.id + ".flac") : std::nullopt);
        };
        coordinator->resolveExclusiveSource = [this](const Track&, std::function<void(std::shared_ptr<PCMSource>)> r) {
            sources.push_back(std::move(r));
        };
        coordinator->onPlaybackStarted = [this](const Track& t, DeliveryKind) { started.push_back(t.id); };
        coordinator->playStream(previous, client(), capabilities(), std::nullopt, true, false);
        drain();
        ASSERT_EQ(snapshot().state, State::playing);
        ASSERT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
        coordinator->setDirectOutputEnabled(row.directOutput);
        standard->holdPreparations = true;
        exclusive->holdPreparations = true;
        started.clear();
    }

    /// Begins the start of `next` (the second of a queue) the row's way;
    /// it waits for Direct Output's source or for the backend's first audio.
    void startNext(const Row& row) {
        if (row.downloaded)
            coordinator->playFile(next, "/music/next.flac", {previous, next}, 1, client(), capabilities(), false);
        else
            coordinator->replaceQueue({previous, next}, 1, client(), capabilities());
        drain();
        ASSERT_EQ(sources.size(), row.directOutput ? 1u : 0u);
    }

    FakeBackend& used(const Row& row) { return row.directOutput ? *exclusive : *standard; }

    /// Gives Direct Output its source, when it waits for one.
    void openSource() {
        while (!sources.empty()) {
            auto answer = std::move(sources.front());
            sources.pop_front();
            answer(testing::fakeSource());
            drain();
        }
    }

    /// Answers every held preparation at the position it was asked for.
    void sound(FakeBackend& backend) {
        drain();
        while (!backend.pending.empty()) {
            backend.answer(backend.pending.front().position);
            drain();
        }
    }
};

TEST_F(StartRequests, APauseDuringAStartHoldsItPausedAtItsStartAndPlayThenPlaysIt) {
    for (const auto& row : kRows) {
        for (const bool playBeforeSound : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (playBeforeSound ? ", Play before its sound" : ""));
            playPrevious(row);
            startNext(row);
            // The desktop's Pause while the track loads.
            EXPECT_TRUE(nowPlaying->send(RemoteCommand::pause));
            drain();
            EXPECT_NE(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
            EXPECT_FALSE(scheduler.isPlaybackCritical());
            if (playBeforeSound) {
                // Play takes the pause back; the start says "Playing" at its sound.
                EXPECT_TRUE(nowPlaying->send(RemoteCommand::play));
                openSource();
                sound(used(row));
                EXPECT_EQ(snapshot().state, State::playing);
                EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
                EXPECT_EQ(started, std::vector<std::string>{next.id});
                continue;
            }
            openSource();
            const auto plays = used(row).count("play");
            sound(used(row));
            EXPECT_EQ(used(row).count("play"), plays) << "nothing sounds";
            EXPECT_EQ(snapshot().trackID, next.id);
            EXPECT_EQ(snapshot().state, State::paused);
            EXPECT_EQ(snapshot().mediaPosition, 0);
            EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::paused);
            ASSERT_TRUE(nowPlaying->info());
            EXPECT_EQ(nowPlaying->info()->trackID, next.id);
            EXPECT_EQ(nowPlaying->info()->playbackRate, 0.0);
            EXPECT_TRUE(started.empty()) << "announced before it sounded";
            EXPECT_FALSE(scheduler.isPlaybackCritical());

            // Play sounds it from where it stands, once announced.
            const auto loads = used(row).count("loadDirectStream") + used(row).count("loadLocalFile");
            EXPECT_TRUE(nowPlaying->send(RemoteCommand::play));
            drain();
            EXPECT_EQ(used(row).count("play"), plays + 1);
            EXPECT_EQ(used(row).count("loadDirectStream") + used(row).count("loadLocalFile"), loads)
                << "the loaded track plays, no new attempt";
            EXPECT_EQ(snapshot().state, State::playing);
            EXPECT_EQ(snapshot().mediaPosition, 0);
            EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
            EXPECT_EQ(nowPlaying->info()->playbackRate, 1.0);
            EXPECT_EQ(started, std::vector<std::string>{next.id});
            EXPECT_TRUE(scheduler.isPlaybackCritical());
        }
    }
}

TEST_F(StartRequests, PlayAndSeekDuringAStartActOnTheNewTrackNeverThePreviousOne) {
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        playPrevious(row);
        startNext(row);
        const auto standardPlays = standard->count("play");
        const auto standardPreparations = standard->preparedAt.size();
        EXPECT_TRUE(nowPlaying->send(RemoteCommand::play));
        std::optional<bool> moved;
        coordinator->seek(42.5, [&](bool value) { moved = value; });
        drain();
        if (row.directOutput) {
            EXPECT_EQ(moved, false) << "nothing plays at 42.5 yet";
            // Direct Output has not opened the new track: the standard
            // backend still holds the previous one, and nothing touches it.
            EXPECT_EQ(standard->count("play"), standardPlays);
            EXPECT_EQ(standard->preparedAt.size(), standardPreparations);
            EXPECT_EQ(exclusive->count("play"), 0u);
        }
        EXPECT_NE(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
        EXPECT_NE(snapshot().state, State::playing);
        EXPECT_TRUE(started.empty());
        if (nowPlaying->info()) {
            EXPECT_NE(nowPlaying->info()->trackID, next.id) << "published before its sound";
        }

        openSource();
        ASSERT_FALSE(used(row).preparedAt.empty());
        EXPECT_EQ(used(row).preparedAt.back(), 42.5) << "the seek set where the new track starts";
        sound(used(row));
        EXPECT_EQ(snapshot().trackID, next.id);
        EXPECT_EQ(snapshot().state, State::playing);
        EXPECT_EQ(snapshot().mediaPosition, 42.5);
        EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
        EXPECT_EQ(nowPlaying->info()->trackID, next.id);
        EXPECT_EQ(started, std::vector<std::string>{next.id}) << "announced once, at its sound";
        // On the standard backend the new track was loaded: the seek moved it.
        if (!row.directOutput) {
            EXPECT_EQ(moved, true);
        }
    }
}

TEST_F(StartRequests, StopLeavesTheTrackShownStoppedAtItsStartAndPlayStartsItAgain) {
    for (const auto& row : kRows) {
        for (const bool duringStart : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (duringStart ? ", during its start" : ", while it plays"));
            playPrevious(row);
            startNext(row);
            if (!duringStart) {
                openSource();
                sound(used(row));
                ASSERT_EQ(snapshot().state, State::playing);
                used(row).onTimeUpdate(61);
                ASSERT_EQ(snapshot().mediaPosition, 61);
            }
            const auto stops = standard->count("stop") + exclusive->count("stop");
            EXPECT_TRUE(nowPlaying->send(RemoteCommand::stop));
            // A start's late source or sound changes nothing.
            openSource();
            sound(used(row));
            EXPECT_EQ(standard->count("stop") + exclusive->count("stop"), stops + 1);
            EXPECT_EQ(coordinator->backend(), standard);
            EXPECT_EQ(snapshot().trackID, next.id);
            EXPECT_EQ(snapshot().state, State::paused);
            EXPECT_EQ(snapshot().mediaPosition, 0);
            EXPECT_EQ(coordinator->session().resumePosition(next.id), 0);
            EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::stopped);
            ASSERT_TRUE(nowPlaying->info()) << "the track stays shown";
            EXPECT_EQ(nowPlaying->info()->trackID, next.id);
            EXPECT_EQ(nowPlaying->info()->elapsedSeconds, 0);
            EXPECT_EQ(nowPlaying->transportAvailability().canPlay, true);
            EXPECT_EQ(nowPlaying->transportAvailability().canSeek, false);
            EXPECT_FALSE(scheduler.isPlaybackCritical());
            EXPECT_EQ(started, duringStart ? std::vector<std::string>{} : std::vector<std::string>{next.id});

            // Play starts it from its start.
            started.clear();
            EXPECT_TRUE(nowPlaying->send(RemoteCommand::play));
            drain();
            openSource();
            ASSERT_EQ(used(row).pending.size(), 1u);
            EXPECT_EQ(used(row).pending.front().position, 0);
            EXPECT_NE(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
            sound(used(row));
            EXPECT_EQ(snapshot().trackID, next.id);
            EXPECT_EQ(snapshot().state, State::playing);
            EXPECT_EQ(snapshot().mediaPosition, 0);
            EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
            EXPECT_EQ(started, std::vector<std::string>{next.id});
        }
    }
}

}  // namespace
}  // namespace nadrel

// What happens when a track that sounds stops in the middle: a stall on the
// standard backend opens the item again where it stood (or ends the track
// as failed), Direct Output's failure goes on on the standard backend from
// the same place in the queue as it is, and Play after a failure goes on
// where the sound stopped.
#include "CoordinatorTestSupport.hpp"

namespace nadrel {
namespace {

using testing::CoordinatorFixture;
using testing::makeTrack;
using State = PlaybackSession::State;
using Format = sorvan::SVStreamingFormat;

using MidTrack = CoordinatorFixture;

// The source decides how a lost position is regained: streamed and downloaded tracks reopen the
// item at the exact time, while a transcode needs a new stream from the server.
enum class Source { streamed, downloaded, transcoded };

const char* nameOf(Source source) {
    switch (source) {
        case Source::streamed: return "streamed";
        case Source::downloaded: return "downloaded";
        case Source::transcoded: return "transcoded";
    }
    // The switch has no default, so this covers a value outside the three enumerators.
    return "";
}

// Runs six rounds, each source once with a reopen that plays and once with one that fails.
TEST_F(MidTrack, AStandardStallReopensTheItemAtItsPositionOrEndsTheTrackAsFailed) {
    for (const auto source : {Source::streamed, Source::downloaded, Source::transcoded}) {
        for (const bool reopenFails : {false, true}) {
            SCOPED_TRACE(std::string(nameOf(source)) + (reopenFails ? ", reopen fails" : ", reopen plays"));
            // The backend's record outlives a round, so it is emptied here for the later count of
            // exactly one reopenItem to hold.
            standard->calls.clear();
            make();
            coordinator->setStreamingPolicy(source == Source::transcoded
                                                ? policy(Format::opus, 128)
                                                : sorvan::SVStreamingPolicy::defaultPolicy());
            const auto t = makeTrack("0b6f3c1e-6a55-4f0e-9a43-5d1c2f8e7a10");
            if (source == Source::downloaded)
                coordinator->playFile(t, "/music/t.flac", {t}, 0, client(), capabilities(), false);
            else
                coordinator->playStream(t, client(), capabilities(), std::nullopt, true, false);
            drain();
            ASSERT_EQ(snapshot().state, State::playing);
            // Gives the track a position with a fraction, which tells an exact reopen at 42.5 from
            // one cut to 42.
            standard->onTimeUpdate(42.5);
            const auto streams = queries(server, "stream.view").size();
            // Queued after the start has played, so the reopen is what meets the failure.
            if (reopenFails) standard->scriptedFailures.push_back(failure("The server did not answer."));
            standard->onPlaybackStall();
            drain();
            if (source == Source::transcoded) {
                // A new stream from the server at the whole second.
                EXPECT_TRUE(logged("state=stalled action=reopen-stream position=42.500"));
                // This holds in the failing round too: a reopened stream that fails is not
                // followed by another request.
                ASSERT_EQ(queries(server, "stream.view").size(), streams + 1);
                EXPECT_EQ(queries(server, "stream.view").back().at("timeOffset"), "42");
            } else {
                EXPECT_TRUE(logged("state=stalled action=reopen-item position=42.500"));
                EXPECT_EQ(standard->count("reopenItem"), 1u);
                EXPECT_EQ(standard->preparedAt.back(), 42.5);
            }
            // The recovery has to be over whichever way it ended, before the outcomes are told
            // apart.
            EXPECT_FALSE(coordinator->stallRecoveryInFlight());
            if (reopenFails) {
                // A failed reopen ends the track with the reopen's own message, shows it as paused
                // to the system controls and leaves the backend stopped as its last call.
                EXPECT_EQ(snapshot().state, State::failed);
                EXPECT_EQ(snapshot().message, "The server did not answer.");
                EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::paused);
                EXPECT_EQ(standard->calls.back(), "stop");
            } else {
                EXPECT_EQ(snapshot().state, State::playing);
                // The transcode restarts at the second it asked for, so it steps back from 42.5 to
                // 42, while the other sources keep the half second.
                EXPECT_EQ(snapshot().mediaPosition, source == Source::transcoded ? 42 : 42.5);
                EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
            }
        }
    }
}

TEST_F(MidTrack, AStallWhileNothingSoundsYetReopensNothing) {
    make();
    // Keeps the start waiting for its first audio, so the stall arrives in the buffering state
    // with no position to go back to.
    standard->holdPreparations = true;
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    ASSERT_EQ(snapshot().state, State::buffering);
    standard->onPlaybackStall();
    drain();
    EXPECT_EQ(standard->count("reopenItem"), 0u);
    // The start is not cancelled: its first audio still commits it.
    standard->holdPreparations = false;
    standard->answer(0);
    drain();
    EXPECT_EQ(snapshot().state, State::playing);
}

TEST_F(MidTrack, DirectOutputFailingMidTrackGoesOnOnTheStandardBackendInTheQueueAsItIs) {
    struct Row {
        const char* name;
        bool bySeek;
    };
    for (const auto& row : {Row{"device lost", false}, Row{"a seek that failed", true}}) {
        SCOPED_TRACE(row.name);
        // Emptied per row, because the check below compares the whole list and so also proves that
        // the file was loaded just once.
        standard->loadedFiles.clear();
        make();
        // Has to come before the play call, which is when the exclusive backend is picked for the
        // file.
        coordinator->setDirectOutputEnabled(true);
        const std::vector<Track> tracks{makeTrack("a", 1), makeTrack("b", 2)};
        coordinator->playFile(tracks[1], "/music/b.flac", tracks, 1, client(), capabilities(), false);
        drain();
        ASSERT_EQ(coordinator->backend(), exclusive);
        // The queue is changed after playback began. A fallback that rebuilt it from the original
        // play call would lose the repeat mode and come back with two tracks instead of three.
        coordinator->queue().setRepeatMode(PlaybackQueue::RepeatMode::all);
        coordinator->queue().append({makeTrack("c", 3)});
        exclusive->onTimeUpdate(42.5);
        if (row.bySeek) {
            // The seek to 60 fails on the device, so playback goes on from the last position that
            // sounded, 42.5, and not from the target.
            exclusive->scriptedFailures.push_back(failure("The device is gone."));
            coordinator->seek(60);
        } else {
            exclusive->onItemFailure(failure("The device is gone."));
        }
        drain();
        EXPECT_EQ(coordinator->backend(), standard);
        EXPECT_EQ(standard->loadedFiles, std::vector<std::filesystem::path>{"/music/b.flac"});
        EXPECT_EQ(standard->preparedAt.back(), 42.5);
        EXPECT_EQ(snapshot().state, State::playing);
        EXPECT_EQ(snapshot().mediaPosition, 42.5);
        EXPECT_EQ(coordinator->queue().repeatMode(), PlaybackQueue::RepeatMode::all);
        EXPECT_EQ(coordinator->queue().canonicalTracks().size(), 3u);
        // The current track is still the second one, although a track was appended and the backend
        // changed.
        EXPECT_EQ(coordinator->queue().currentIndex(), 1);
    }
}

TEST_F(MidTrack, PlayAfterALateFailureGoesOnWhereTheSoundStopped) {
    // The expected value is checked twice, as the position the backend is prepared at and as the
    // one shown afterwards.
    struct Row {
        const char* name;
        Source source;
        bool sounded;
        double expected;
    };
    const Row rows[] = {
        {"streamed", Source::streamed, true, 80.25},
        {"downloaded", Source::downloaded, true, 80.25},
        // A server transcode starts where a new stream is asked for.
        {"transcoded", Source::transcoded, true, 0},
        // A start that never sounded starts again at its start.
        {"never sounded", Source::streamed, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        standard->preparedAt.clear();
        make();
        const auto t = makeTrack("7d2e9b4a-13c8-4f6b-8e21-a0c5d3f49b77");
        coordinator->setStreamingPolicy(row.source == Source::transcoded ? policy(Format::opus, 128)
                                                                         : sorvan::SVStreamingPolicy::defaultPolicy());
        // The first audio is prepared as the attempt starts.
        if (!row.sounded) standard->scriptedFailures.push_back(failure("The server did not answer."));
        if (row.source == Source::downloaded) {
            // Answers at once with the same path the track was played from, so a lookup made by
            // the later Play finds the download.
            coordinator->resolveOfflineFile = [](const Track&, auto answer) {
                answer(std::optional<std::filesystem::path>("/music/t.flac"));
            };
            coordinator->playFile(t, "/music/t.flac", {t}, 0, client(), capabilities(), false);
        } else {
            coordinator->replaceQueue({t}, 0, client(), capabilities());
        }
        drain();
        if (row.sounded) {
            ASSERT_EQ(snapshot().state, State::playing);
            // Marks how far the sound got before the failure, which is the place a streamed or
            // downloaded track has to return to.
            standard->onTimeUpdate(80.25);
            // A transcode is opened again once first; that fails too.
            if (row.source == Source::transcoded) standard->scriptedFailures.push_back(failure("No stream."));
            standard->onItemFailure(failure("The server did not answer."));
            drain();
        }
        // All four rows must arrive here as failed, since Play is meant to start the track anew
        // from that state.
        ASSERT_EQ(snapshot().state, State::failed);
        EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::paused);
        // Loads are counted before Play, because the first start and, for a transcode, the extra
        // reopen have already added to them.
        const auto streams = standard->count("loadDirectStream") + standard->count("loadTranscodedStream");
        const auto files = standard->count("loadLocalFile");
        coordinator->togglePlayPause();
        drain();
        // The three kinds of load are summed, so the check holds for any source: Play after a
        // failure loads exactly once, without a second attempt.
        EXPECT_EQ(standard->count("loadDirectStream") + standard->count("loadTranscodedStream") +
                      standard->count("loadLocalFile"),
                  streams + files + 1);
        // A streamed or downloaded track that stopped at 80.25 is prepared there again, while the
        // transcode and the start that never sounded are prepared at 0.
        EXPECT_EQ(standard->preparedAt.back(), row.expected);
        EXPECT_EQ(snapshot().state, State::playing);
        EXPECT_EQ(snapshot().mediaPosition, row.expected);
    }
}

}  // namespace
}  // namespace nadrel

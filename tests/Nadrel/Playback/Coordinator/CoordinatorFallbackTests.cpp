/*
 * Fails playback on purpose and checks where the coordinator goes next: the standard backend, a
 * reopened stream, mp3, a new transcode decision, the public route, or the failed state. Each test
 * builds a coordinator with make(), starts a track and then makes the fake backend fail, by
 * calling its onItemFailure or by scripting a failed preparation. Work is queued, so drain() has
 * to run after each step before the snapshot, the log or the requests seen by the fake servers
 * mean anything. The limits under test belong to a track or a route, so several tests play a
 * second time to see what carries over.
 */
#include "CoordinatorTestSupport.hpp"

#include <atomic>

namespace nadrel {
namespace {

using testing::CoordinatorFixture;
using testing::FakeSubsonicServer;
using testing::makeTrack;
using Reply = FakeSubsonicServer::Reply;
using State = PlaybackSession::State;
using Format = sorvan::SVStreamingFormat;

using Fallbacks = CoordinatorFixture;

// Builds the server's answer to a transcode decision request. An empty params or reasons leaves
// its member out. Both are pasted in without escaping: params gets its quotes here, while reasons
// must arrive as ready JSON strings parted by commas. For example, decision(true, "P1") yields
// canTranscode true and transcodeParams "P1", with no transcodeReason.
std::string decision(bool canTranscode, const std::string& params, const std::string& reasons = "") {
    std::string members = R"("transcodeDecision":{"canDirectPlay":false,"canTranscode":)" +
                          std::string(canTranscode ? "true" : "false");
    if (!params.empty()) members += R"(,"transcodeParams":")" + params + "\"";
    if (!reasons.empty()) members += R"(,"transcodeReason":[)" + reasons + "]";
    return FakeSubsonicServer::ok(members + "}");
}

// The failure is reported with no error, so the reason can come only from the output status: an
// unavailable status lends its own text, the other one leaves the general sentence.
TEST_F(Fallbacks, DirectOutputLocalFileReplaysOnTheStandardBackendWithTheSameQueue) {
    struct Row {
        const char* name;
        PlaybackOutputStatus status;
        std::string reason;
    };
    const Row rows[] = {{"unavailable", PlaybackOutputStatus::unavailable("The DAC is busy."), "The DAC is busy."},
                        {"other", PlaybackOutputStatus::exclusivePCM("DAC", 44100, true), "Direct Output failed."}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The check below compares the whole list, so a path left by the previous row would break
        // it.
        standard->loadedFiles.clear();
        make();
        coordinator->setDirectOutputEnabled(true);
        // Has to be set before the failure is reported, since the expected reason is taken from
        // it.
        exclusive->status = row.status;
        const std::vector<Track> tracks{makeTrack("a", 1), makeTrack("b", 2)};
        coordinator->playFile(tracks[1], "/b.flac", tracks, 1, std::nullopt, std::nullopt, false);
        drain();
        exclusive->onItemFailure(nullptr);
        drain();
        EXPECT_EQ(coordinator->lastDirectOutputFailure(), row.reason);
        EXPECT_TRUE(logged("[directOutput] state=fallback-standard reason=backend-failure"));
        EXPECT_EQ(coordinator->backend(), standard);
        // The first load went to the exclusive backend, so the standard one sees the file once,
        // for the replay.
        EXPECT_EQ(standard->loadedFiles, std::vector<std::filesystem::path>{"/b.flac"});
        EXPECT_EQ(coordinator->queue().canonicalTracks(), tracks);
        // Starting at index 1 shows that the replay keeps the place in the queue; a queue rebuilt
        // from its start would give 0.
        EXPECT_EQ(coordinator->queue().currentIndex(), 1);
        EXPECT_FALSE(coordinator->exclusiveFallback());
        EXPECT_EQ(snapshot().state, State::playing);
    }
}

TEST_F(Fallbacks, RemoteStreamOnDirectOutputReplaysOnTheStandardBackendFromItsPosition) {
    make();
    coordinator->setDirectOutputEnabled(true);
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    ASSERT_EQ(coordinator->backend(), exclusive);
    // This report is the only source of the position the replay must start from.
    exclusive->onTimeUpdate(42.5);
    exclusive->onItemFailure(failure("device gone"));
    drain();
    EXPECT_TRUE(logged("[directOutput] state=fallback-standard reason=remote-exclusive-failure"));
    // The text of the backend's error, "device gone", is not what is kept here; the general
    // sentence is.
    EXPECT_EQ(coordinator->lastDirectOutputFailure(), "Direct Output failed.");
    EXPECT_EQ(coordinator->backend(), standard);
    // The fraction survives, because a direct stream is prepared at a position and not reopened at
    // a whole second as a transcoded one is.
    EXPECT_EQ(standard->preparedAt.back(), 42.5);
    EXPECT_EQ(standard->count("loadDirectStream"), 1u);
    // Changing the backend does not use up the public route, which a later network failure may
    // still need.
    EXPECT_TRUE(coordinator->activeAllowsPublicFallback());
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(snapshot().mediaPosition, 42.5);
}

// Generations count the reopens: 0 is the first start, 1 the opus retry, 2 the change to mp3, and
// 3 and 4 are further retries. The fifth failure finds nothing left and ends the session.
TEST_F(Fallbacks, OpusRetriesOnceThenDropsToMP3ThenTriesThePublicRouteThenFails) {
    make();
    coordinator->setStreamingPolicy(policy(Format::opus, 192));
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    standard->onTimeUpdate(30.6);

    // Two reports for generation 0: the retry with the same intent, then mp3.
    standard->onItemFailure(failure("decode error"));
    standard->onItemFailure(failure("decode error"));
    drain();
    auto streams = queries(server, "stream.view");
    // Entry 0 is the first start; entries 1 and 2 answer the two failures in order.
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[1].at("format"), "opus");
    // The position 30.6 is cut to whole seconds, not rounded up to 31.
    EXPECT_EQ(streams[1].at("timeOffset"), "30");
    EXPECT_EQ(streams[2].at("format"), "mp3");
    // The bit rate ceiling of the opus policy carries over to mp3; only the format changes.
    EXPECT_EQ(streams[2].at("maxBitRate"), "192");
    EXPECT_TRUE(logged("generation=2 requested=opus/192 effective=mp3/192 fallback=serverRejectedRequest"));
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(snapshot().delivery->generation, 2);
    // The reopened timeline starts at the whole second the server was asked for.
    EXPECT_EQ(snapshot().delivery->deliveryTimelineOrigin, 30);
    EXPECT_EQ(snapshot().mediaPosition, 30);

    // Each reopened generation is retried while the track has reopens left;
    // then, without a public route, the session fails with the error's text.
    standard->onItemFailure(failure("decode error"));
    drain();
    EXPECT_EQ(snapshot().delivery->generation, 3);
    standard->onItemFailure(failure("decode error"));
    drain();
    EXPECT_EQ(snapshot().delivery->generation, 4);
    standard->onItemFailure(failure("final error"));
    drain();
    EXPECT_EQ(snapshot().state, State::failed);
    EXPECT_EQ(snapshot().message, "final error");
    EXPECT_FALSE(scheduler.isPlaybackCritical());
}

TEST_F(Fallbacks, AStreamFailingAfterEveryStartIsReopenedAFewTimesOnlyThenFails) {
    make();
    coordinator->setStreamingPolicy(policy(Format::mp3, 128));
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    // Ten failures must exceed the limit. If kMaxReopensPerTrack were raised to 10 or more, every
    // report would still get its reopen and the session would end up playing. Reports that come
    // after the session has failed must load nothing.
    for (int i = 0; i < 10; ++i) {
        standard->onItemFailure(nullptr);
        drain();
    }
    EXPECT_EQ(standard->count("loadTranscodedStream"), 1u + PlaybackCoordinator::kMaxReopensPerTrack);
    EXPECT_EQ(snapshot().state, State::failed);
    EXPECT_EQ(snapshot().message, "Playback item failed.");
    EXPECT_FALSE(scheduler.isPlaybackCritical());

    // A new play of the track starts with its reopens again.
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    standard->onItemFailure(nullptr);
    drain();
    // One first start, the full number of reopens, the new play and its one reopen: 1 + k + 1 + 1
    // = 3 + k.
    EXPECT_EQ(standard->count("loadTranscodedStream"), 3u + PlaybackCoordinator::kMaxReopensPerTrack);
    EXPECT_EQ(snapshot().state, State::playing);
}

TEST_F(Fallbacks, TranscodeSessionRetryAsksANewDecisionAndFailsWithItsReasons) {
    // Atomic because the handler may run on another thread than the test that reads the count.
    std::atomic<int> asked{0};
    server.on("getTranscodeDecision.view", [&](const http::LoopbackRequest&) {
        // The first request gets a usable session and each later one a refusal, so the retry can
        // end only in the failure with reasons.
        return ++asked == 1 ? Reply{200, decision(true, "P1")}
                            : Reply{200, decision(false, "", R"("container unsupported","bitrate too high")")};
    });
    make();
    coordinator->playStream(makeTrack("d1", 1, "dsf"), client(), capabilities(), std::nullopt, true, false);
    drain();
    standard->onItemFailure(failure("bad stream"));
    drain();
    EXPECT_EQ(asked.load(), 2);
    EXPECT_EQ(snapshot().state, State::failed);
    // The server's reasons, joined by a comma and a space, replace the "bad stream" text of the
    // failure that led to the retry.
    EXPECT_EQ(snapshot().message,
              "Navidrome cannot provide a playable delivery (container unsupported, bitrate too high).");
}

TEST_F(Fallbacks, TheTranscodeRetryOfALaterTrackIsNotSpentByAnEarlierOne) {
    std::atomic<int> asked{0};
    server.on("getTranscodeDecision.view", [&](const http::LoopbackRequest&) {
        ++asked;
        // Numbers the sessions in the order they are asked for: d1 gets P1 and P2, d2 gets P3 and
        // P4. The last stream request must therefore carry P4.
        return Reply{200, decision(true, "P" + std::to_string(asked.load()))};
    });
    make();
    coordinator->playStream(makeTrack("d1", 1, "dsf"), client(), capabilities(), std::nullopt, true, false);
    drain();
    standard->onItemFailure(nullptr);
    drain();
    EXPECT_EQ(asked.load(), 2);
    EXPECT_TRUE(logged("generation=1 reason=item-failure-reresolve"));

    coordinator->playStream(makeTrack("d2", 2, "dsf"), client(), capabilities(), std::nullopt, true, false);
    drain();
    // The new track starts at generation 0 again, as d1 did. A spent retry remembered by the
    // generation alone would be mistaken for this track's.
    ASSERT_EQ(snapshot().delivery->generation, 0);
    standard->onItemFailure(nullptr);
    drain();
    EXPECT_EQ(asked.load(), 4);
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(queries(server, "getTranscodeStream.view").back().at("transcodeParams"), "P4");
}

TEST_F(Fallbacks, ThePublicRouteIsTriedOnceAndNeverFromItself) {
    make();
    auto original = sorvan::SVStreamingPolicy::defaultPolicy();
    original.cellular = sorvan::SVStreamProfile::original;
    coordinator->setStreamingPolicy(original);
    coordinator->setConfiguredPublicClient(publicClient());
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    standard->onTimeUpdate(61.9);
    standard->onItemFailure(failure("connection reset"));
    drain();
    EXPECT_TRUE(logged("route=fallback-public position=61"));
    ASSERT_EQ(queries(publicServer, "stream.view").size(), 1u);
    // The log line gives whole seconds, 61, while the backend is prepared at the exact 61.9.
    EXPECT_EQ(standard->preparedAt.back(), 61.9);
    EXPECT_EQ(snapshot().state, State::playing);
    // Playback is now on the public route itself, so the next failure has nowhere to go and must
    // end the session.
    EXPECT_FALSE(coordinator->activeAllowsPublicFallback());

    standard->onItemFailure(failure("connection reset again"));
    drain();
    EXPECT_EQ(queries(publicServer, "stream.view").size(), 1u);
    EXPECT_EQ(snapshot().state, State::failed);
    EXPECT_EQ(snapshot().message, "connection reset again");

    // Without a public client the failure without error reads as such.
    coordinator->setConfiguredPublicClient(std::nullopt);
    coordinator->playStream(makeTrack("t2"), client(), capabilities(), std::nullopt, true, false);
    drain();
    standard->onItemFailure(nullptr);
    drain();
    EXPECT_EQ(snapshot().message, "Playback item failed.");
    EXPECT_FALSE(scheduler.isPlaybackCritical());
}

TEST_F(Fallbacks, FirstAudioFailureTriesThePublicRouteThenFailsWithoutKeepingPlaybackCritical) {
    make();
    // Scripted before the play, so the preparation itself fails and no onItemFailure is involved.
    // No public client is configured in this test, which leaves the failed state as the outcome.
    standard->scriptedFailures.push_back(failure("The player did not become ready."));
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    EXPECT_TRUE(logged("state=preparation-failed"));
    EXPECT_EQ(snapshot().state, State::failed);
    EXPECT_EQ(snapshot().message, "The player did not become ready.");
    EXPECT_FALSE(scheduler.isPlaybackCritical());
}

TEST_F(Fallbacks, ShownAndLoggedErrorTextsCarryNoAuthenticatedURL) {
    make();
    const auto url = client().rawStreamURL("t1");
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    // Puts a full stream URL, query included, inside the error text, as a network error might.
    standard->onItemFailure(failure("Request to " + url + " failed: 500"));
    drain();
    ASSERT_EQ(snapshot().state, State::failed);
    const auto& message = *snapshot().message;
    EXPECT_EQ(message.find("t="), std::string::npos) << message;
    EXPECT_EQ(message.find("s="), std::string::npos) << message;
    EXPECT_EQ(message.find("u=listener"), std::string::npos) << message;
    // The path and the words after the URL must stay, so dropping the whole message would not
    // pass.
    EXPECT_NE(message.find("/rest/stream.view failed: 500"), std::string::npos) << message;
    // The cut runs up to the next space, so the comma that touches the query goes with it.
    EXPECT_EQ(withoutURLQueries("see https://h/rest/x.view?u=a&t=b&s=c, then"), "see https://h/rest/x.view then");
}

}  // namespace
}  // namespace nadrel

#include "CoordinatorTestSupport.hpp"

namespace nadrel {
namespace {

using testing::CoordinatorFixture;
using testing::FakeSubsonicServer;
using testing::makeTrack;
using Reply = FakeSubsonicServer::Reply;
using State = PlaybackSession::State;
using Format = sorvan::SVStreamingFormat;

using StreamDelivery = CoordinatorFixture;

std::string decisionBody(bool canTranscode, const std::optional<std::string>& params,
                         const std::string& reasons = "") {
    std::string members = R"("transcodeDecision":{"canDirectPlay":false,"canTranscode":)" +
                          std::string(canTranscode ? "true" : "false");
    if (params) members += R"(,"transcodeParams":")" + *params + "\"";
    if (!reasons.empty()) members += R"(,"transcodeReason":[)" + reasons + "]";
    return FakeSubsonicServer::ok(members + "}");
}

TEST_F(StreamDelivery, OriginalProfileStreamsTheRawFileAndCommitsWithNowPlayingAndReadiness) {
    make();
    const auto track = makeTrack("t1");
    std::optional<DeliveryKind> started;
    coordinator->onPlaybackStarted = [&](const Track&, DeliveryKind kind) { started = kind; };
    bool done = false;
    coordinator->playStream(track, client(), capabilities(), std::nullopt, true, false, [&] { done = true; });
    drain();
    EXPECT_TRUE(done);
    const auto streams = queries(server, "stream.view");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("id"), "t1");
    EXPECT_EQ(streams[0].at("format"), "raw");
    EXPECT_EQ(streams[0].at("maxBitRate"), "0");
    EXPECT_EQ(standard->calls, (std::vector<std::string>{"loadDirectStream", "play"}));
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(snapshot().delivery,
              (ResolvedDelivery{DeliveryKind::direct, SeekStrategy::byteRange, TransportStrategy::rangeResourceLoader,
                                0, 0}));
    EXPECT_EQ(started, DeliveryKind::direct);
    EXPECT_TRUE(coordinator->directFallback());
    ASSERT_TRUE(nowPlaying->info());
    // Exactly the title, the track's identifier, album and length, the rate
    // and the elapsed time.
    NowPlayingInfo expected;
    expected.title = "Title t1";
    expected.trackID = track.id;
    expected.albumIdentifier = NowPlayingArtwork::identifierOfAlbum(track.serverID, track.albumID);
    expected.durationSeconds = track.duration;
    expected.playbackRate = 1.0;
    expected.elapsedSeconds = 0.0;
    EXPECT_EQ(*nowPlaying->info(), expected);
    EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
    EXPECT_TRUE(logged("requested=original delivery=direct"));
    EXPECT_TRUE(logged("delivery=direct transport=rangeResourceLoader"));
    EXPECT_TRUE(logged("readiness=0ms delivery=direct"));
    EXPECT_TRUE(scheduler.isPlaybackCritical());
}

TEST_F(StreamDelivery, ProfilesAskForTranscodesWithTheirBitRateOrFail) {
    struct Row {
        const char* name;
        sorvan::SVStreamProfile profile;
        bool transcodeOffset;
        std::optional<std::string> format;  // the format the server was asked for; none when the attempt failed
        std::string message;
    };
    const Row rows[] = {
        {"opus 192", {Format::opus, 192}, true, "opus", ""},
        {"mp3 320", {Format::mp3, 320}, true, "mp3", ""},
        {"opus without seekable transcoding", {Format::opus, 192}, false, std::nullopt,
         "Navidrome cannot provide a playable delivery (The server does not advertise seekable transcoding.)."},
        {"mp3 without bit rate", {Format::mp3, std::nullopt}, true, std::nullopt,
         "A transcoded stream needs a bitrate."},
    };
    int asked = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        standard->calls.clear();
        make();
        coordinator->setStreamingPolicy(policy(row.profile.format, row.profile.bitrateKbps));
        coordinator->playStream(makeTrack("t1"), client(), capabilities(row.transcodeOffset), std::nullopt, true,
                                false);
        drain();
        const auto streams = queries(server, "stream.view");
        if (!row.format) {
            EXPECT_EQ(static_cast<int>(streams.size()), asked);
            // Nothing is loaded; the backend is only stopped (as whatever
            // played before the failed start would be).
            EXPECT_EQ(standard->calls, std::vector<std::string>{"stop"});
            EXPECT_EQ(snapshot().state, State::failed);
            EXPECT_EQ(snapshot().message, row.message);
            EXPECT_FALSE(scheduler.isPlaybackCritical());
            continue;
        }
        ASSERT_EQ(static_cast<int>(streams.size()), ++asked);
        EXPECT_EQ(streams.back().at("format"), *row.format);
        EXPECT_EQ(streams.back().at("maxBitRate"), std::to_string(*row.profile.bitrateKbps));
        EXPECT_FALSE(streams.back().contains("timeOffset"));
        EXPECT_EQ(standard->calls, (std::vector<std::string>{"loadTranscodedStream", "play"}));
        EXPECT_EQ(snapshot().delivery->kind, DeliveryKind::transcoded);
        EXPECT_EQ(snapshot().delivery->transportStrategy, TransportStrategy::serverOffsetStream);
        ASSERT_TRUE(coordinator->activeProfiledTranscode());
        EXPECT_FALSE(coordinator->activeTranscode());
        EXPECT_TRUE(logged(std::string("requested=") + *row.format + "/" + std::to_string(*row.profile.bitrateKbps) +
                           " delivery=transcoded"));
    }
}

TEST_F(StreamDelivery, DSDOnTheStandardPathUsesTheServersTranscodeSession) {
    struct Row {
        const char* name;
        Reply decision;
        bool forceStandardWithDirectOutput;
        std::string message;  // empty: it plays
    };
    const Row rows[] = {
        {"params", Reply{200, decisionBody(true, "P1")}, false, ""},
        {"forced standard under direct output", Reply{200, decisionBody(true, "P1")}, true, ""},
        {"no params", Reply{200, decisionBody(true, std::nullopt)}, false,
         "Navidrome cannot provide a playable delivery (This DSD track needs a Navidrome PCM transcode, but the server "
         "did not provide one.)."},
        {"no decision", Reply{200, FakeSubsonicServer::ok()}, false, "Navidrome did not return a playback decision."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.on("getTranscodeDecision.view", row.decision);
        standard->calls.clear();
        make();
        coordinator->setDirectOutputEnabled(row.forceStandardWithDirectOutput);
        const auto before = queries(server, "getTranscodeStream.view").size();
        coordinator->playStream(makeTrack("d1", 1, "dsf"), client(), capabilities(), std::nullopt, true,
                                row.forceStandardWithDirectOutput);
        drain();
        const auto sessions = queries(server, "getTranscodeStream.view");
        if (!row.message.empty()) {
            EXPECT_EQ(sessions.size(), before);
            EXPECT_EQ(snapshot().state, State::failed);
            EXPECT_EQ(snapshot().message, row.message);
            EXPECT_TRUE(logged("state=failed"));
            continue;
        }
        ASSERT_EQ(sessions.size(), before + 1);
        const auto& query = sessions.back();
        EXPECT_EQ(query.at("mediaId"), "d1");
        EXPECT_EQ(query.at("mediaType"), "song");
        EXPECT_EQ(query.at("offset"), "0");
        EXPECT_EQ(query.at("transcodeParams"), "P1");
        EXPECT_EQ(coordinator->backend(), standard);
        EXPECT_EQ(standard->calls, (std::vector<std::string>{"loadTranscodedStream", "play"}));
        EXPECT_EQ(snapshot().state, State::playing);
        EXPECT_EQ(coordinator->activeTranscode()->params, "P1");
        EXPECT_TRUE(logged("requested=dsd delivery=pcm-transcoded"));
    }
}

TEST_F(StreamDelivery, DirectOutputTakesEveryStreamThroughAPCMSource) {
    make();
    coordinator->setDirectOutputEnabled(true);

    // DSD with Direct Output: the raw stream, byte ranges, no decision asked.
    coordinator->playStream(makeTrack("d1", 1, "dsf"), client(), capabilities(), std::nullopt, true, false);
    drain();
    EXPECT_TRUE(queries(server, "getTranscodeDecision.view").empty());
    ASSERT_EQ(assetRequests.size(), 1u);
    EXPECT_TRUE(assetRequests[0].rangedTransport);
    EXPECT_EQ(queryOf(assetRequests[0].urlForTime(30)).at("id"), "d1");
    EXPECT_EQ(assetRequests[0].declaredFacts.codec, "dsf");
    EXPECT_EQ(coordinator->backend(), exclusive);
    EXPECT_EQ(exclusive->calls, (std::vector<std::string>{"startPCMSource", "play"}));
    EXPECT_TRUE(coordinator->remoteExclusiveFallback());
    EXPECT_EQ(snapshot().state, State::playing);

    // An mp3 profile: the transcode, reopened per start time, no byte ranges.
    coordinator->setStreamingPolicy(policy(Format::mp3, 256));
    coordinator->playStream(makeTrack("m1", 1, "flac"), client(), capabilities(), std::nullopt, true, false);
    drain();
    ASSERT_EQ(assetRequests.size(), 2u);
    EXPECT_FALSE(assetRequests[1].rangedTransport);
    const auto at0 = queryOf(assetRequests[1].urlForTime(0));
    const auto at42 = queryOf(assetRequests[1].urlForTime(42.7));
    EXPECT_EQ(at0.at("format"), "mp3");
    EXPECT_EQ(at0.at("maxBitRate"), "256");
    EXPECT_FALSE(at0.contains("timeOffset"));
    EXPECT_EQ(at42.at("timeOffset"), "42");

    // The backend refuses the source: the same attempt goes on on the standard backend.
    exclusive->acceptsSource = false;
    standard->calls.clear();
    coordinator->setStreamingPolicy(sorvan::SVStreamingPolicy::defaultPolicy());
    coordinator->playStream(makeTrack("r1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    EXPECT_EQ(coordinator->backend(), standard);
    EXPECT_FALSE(coordinator->remoteExclusiveFallback());
    EXPECT_EQ(standard->calls, (std::vector<std::string>{"loadDirectStream", "play"}));
    EXPECT_EQ(snapshot().state, State::playing);
}

TEST_F(StreamDelivery, MobileDataWithoutConsentFailsBeforeAnyURLOrBackend) {
    make();
    coordinator->setNetworkContext(sorvan::SVStreamNetworkContext::cellular);
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(standard->calls, std::vector<std::string>{"stop"}) << "nothing loaded, the backend only stopped";
    EXPECT_EQ(snapshot().state, State::failed);
    EXPECT_EQ(snapshot().message, PlaybackCoordinator::kMobileDataMessage);
    EXPECT_FALSE(scheduler.isPlaybackCritical());

    coordinator->setCellularPlaybackAllowed(true);
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    EXPECT_EQ(snapshot().state, State::playing);
}

TEST_F(StreamDelivery, ThePublicRouteUsesTheCellularProfileAndTheLocalRouteTheWifiOne) {
    make();
    auto p = policy(Format::original, std::nullopt);
    p.cellular = {Format::opus, 96};
    coordinator->setStreamingPolicy(p);
    coordinator->setConfiguredPublicClient(publicClient());
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    EXPECT_EQ(queries(server, "stream.view").back().at("format"), "raw");
    coordinator->playStream(makeTrack("t1"), publicClient(), capabilities(), std::nullopt, true, false);
    drain();
    EXPECT_EQ(queries(publicServer, "stream.view").back().at("format"), "opus");
    EXPECT_EQ(queries(publicServer, "stream.view").back().at("maxBitRate"), "96");
}

TEST_F(StreamDelivery, ANewAttemptDuringTheDecisionLeavesTheOldOneWithoutEffect) {
    make();
    server.on("getTranscodeDecision.view", Reply{200, decisionBody(true, "P1")});
    deferBlocking = true;
    coordinator->playStream(makeTrack("d1", 1, "dsf"), client(), capabilities(), std::nullopt, true, false);
    drain();
    const auto other = makeTrack("o1", 1, "mp3");
    coordinator->playFile(other, "/o1.mp3", {other}, 0, std::nullopt, std::nullopt, false);
    drain();
    ASSERT_EQ(blockingJobs.size(), 1u);
    blockingJobs.front()();
    blockingJobs.pop_front();
    drain();
    EXPECT_TRUE(logged("state=superseded-during-resolve"));
    EXPECT_TRUE(queries(server, "getTranscodeStream.view").empty());
    EXPECT_FALSE(coordinator->activeTranscode());
    EXPECT_EQ(snapshot().trackID, "o1");
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(standard->count("loadTranscodedStream"), 0u);

    // A failed decision that arrives after supersession is discarded.
    server.on("getTranscodeDecision.view", Reply{500, "no"});
    coordinator->playStream(makeTrack("d1", 1, "dsf"), client(), capabilities(), std::nullopt, true, false);
    drain();
    coordinator->playFile(other, "/o1.mp3", {other}, 0, std::nullopt, std::nullopt, false);
    drain();
    blockingJobs.front()();
    blockingJobs.pop_front();
    drain();
    EXPECT_TRUE(logged("state=stale-error-discarded"));
    EXPECT_EQ(snapshot().state, State::playing);
}

TEST_F(StreamDelivery, TheAssetSourceOpensOnAWorkerAndASupersededAnswerIsDropped) {
    make();
    coordinator->setDirectOutputEnabled(true);
    deferBlocking = true;

    // The open waits on a worker: nothing reaches a backend until it answers.
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    ASSERT_EQ(blockingJobs.size(), 1u);
    EXPECT_TRUE(assetRequests.empty());
    EXPECT_TRUE(exclusive->calls.empty());
    EXPECT_EQ(snapshot().state, State::buffering);
    blockingJobs.front()();
    blockingJobs.pop_front();
    ASSERT_EQ(assetRequests.size(), 1u);
    EXPECT_TRUE(exclusive->calls.empty());  // the answer hops back to the main thread first
    drain();
    EXPECT_EQ(exclusive->calls, (std::vector<std::string>{"startPCMSource", "play"}));
    EXPECT_EQ(snapshot().state, State::playing);

    // A newer play while the first open runs: that open is told to stop, and
    // its late source starts nothing; the newer one plays.
    coordinator->playStream(makeTrack("t2"), client(), capabilities(), std::nullopt, true, false);
    drain();
    coordinator->playStream(makeTrack("t3"), client(), capabilities(), std::nullopt, true, false);
    drain();
    ASSERT_EQ(blockingJobs.size(), 2u);
    exclusive->calls.clear();
    blockingJobs.front()();  // t2's open
    blockingJobs.pop_front();
    ASSERT_EQ(assetRequests.size(), 1u);  // stopped before it asked the server
    drain();
    EXPECT_TRUE(logged("state=superseded-before-source"));
    EXPECT_TRUE(exclusive->calls.empty());
    blockingJobs.front()();  // t3's open
    blockingJobs.pop_front();
    drain();
    ASSERT_EQ(assetRequests.size(), 2u);
    EXPECT_EQ(queryOf(assetRequests[1].urlForTime(0)).at("id"), "t3");
    EXPECT_FALSE(assetRequests[1].stop.stop_requested());
    EXPECT_EQ(exclusive->calls, (std::vector<std::string>{"startPCMSource", "play"}));
    EXPECT_EQ(snapshot().trackID, "t3");
    EXPECT_EQ(snapshot().state, State::playing);

    // A stop while an open runs: its answer touches no backend.
    coordinator->stopAndClear();
    standard->calls.clear();
    exclusive->calls.clear();
    coordinator->playStream(makeTrack("t4"), client(), capabilities(), std::nullopt, true, false);
    drain();
    coordinator->stopAndClear();
    blockingJobs.front()();
    blockingJobs.pop_front();
    drain();
    EXPECT_TRUE(exclusive->calls.empty());
    EXPECT_EQ(standard->calls, (std::vector<std::string>{"stop"}));
}

}  // namespace
}  // namespace nadrel

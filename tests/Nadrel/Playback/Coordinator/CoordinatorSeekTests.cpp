/*
 * Drives seeks through a coordinator wired to a scripted backend and server, then checks the
 * answer handed to the caller, the position the backend was prepared at, the requests sent and the
 * published snapshot. Direct and local deliveries keep their stream and move the backend, while
 * server transcodes open a new stream whose timeline starts at a whole second. Tests call drain()
 * before reading an outcome, or leave it out to look at the state in between. Holding preparations
 * freezes a seek halfway, and a scripted failure hits the next preparation, so both are set after
 * the start has finished.
 */
#include "CoordinatorTestSupport.hpp"

#include <cmath>
#include <limits>

namespace nadrel {
namespace {

using testing::CoordinatorFixture;
using testing::FakeSubsonicServer;
using testing::makeTrack;
using Reply = FakeSubsonicServer::Reply;
using State = PlaybackSession::State;
using Format = sorvan::SVStreamingFormat;

using Seeking = CoordinatorFixture;

// Refuses direct play and allows a transcode, which is what sends a dsf track to
// getTranscodeStream.view in the tests that register this reply.
const std::string kDecision =
    FakeSubsonicServer::ok(R"("transcodeDecision":{"canDirectPlay":false,"canTranscode":true,"transcodeParams":"P1"})");

TEST_F(Seeking, DirectAndLocalSeeksRePrepareTheBackendAndKeepTheDelivery) {
    make();
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    // Compared as a whole after the seek: a reopened stream would carry another generation, so
    // equality shows that the backend moved within the same delivery.
    const auto delivery = snapshot().delivery;
    bool answer = false;
    coordinator->seek(30, [&](bool a) { answer = a; });
    drain();
    EXPECT_TRUE(answer);
    EXPECT_EQ(standard->preparedAt.back(), 30);
    EXPECT_EQ(snapshot().delivery, delivery);
    EXPECT_EQ(snapshot().mediaPosition, 30);
    EXPECT_EQ(snapshot().state, State::playing);

    const auto f = makeTrack("f", 1, "mp3");
    coordinator->playFile(f, "/f.mp3", {f}, 0, std::nullopt, std::nullopt, false);
    drain();
    // A target before the start is clamped, not refused: -4 prepares at 0 and still answers true.
    coordinator->seek(-4, [&](bool a) { answer = a; });
    drain();
    EXPECT_TRUE(answer);
    EXPECT_EQ(standard->preparedAt.back(), 0);
    EXPECT_EQ(snapshot().mediaPosition, 0);
}

TEST_F(Seeking, TranscodeSeeksReopenAtTheWholeSecondAndRebaseTheTimeline) {
    server.on("getTranscodeDecision.view", Reply{200, kDecision});
    // An offset of nullopt means the key must be absent from the request. The origin serves both
    // as the start of the new timeline and as the position shown before any playback.
    struct Row {
        const char* name;
        bool dsd;
        double target;
        std::string endpoint;
        std::string offsetKey;
        std::optional<std::string> offset;
        double origin;
    };
    // The fraction is dropped, so 12.9 asks for 12 and the origin follows the request, not the
    // target. At zero the endpoints differ: stream.view leaves the key out, while
    // getTranscodeStream.view sends "0".
    const Row rows[] = {
        {"opus at 12.9", false, 12.9, "stream.view", "timeOffset", "12", 12},
        {"opus at 0", false, 0, "stream.view", "timeOffset", std::nullopt, 0},
        {"dsd at 12.9", true, 12.9, "getTranscodeStream.view", "offset", "12", 12},
        {"dsd at 0", true, 0, "getTranscodeStream.view", "offset", "0", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        make();
        coordinator->setStreamingPolicy(policy(row.dsd ? Format::original : Format::opus, 160));
        coordinator->playStream(makeTrack("t1", 1, row.dsd ? "dsf" : "flac"), client(), capabilities(), std::nullopt,
                                true, false);
        drain();
        ASSERT_EQ(snapshot().state, State::playing);
        // Set once the start is playing, so that the seek's preparation is the one held and the
        // buffering state can be seen.
        standard->holdPreparations = true;
        bool answer = false;
        coordinator->seek(row.target, [&](bool a) { answer = a; });
        // The session shows the target at once while the new stream buffers.
        EXPECT_EQ(snapshot().state, State::buffering);
        // A new coordinator is made per row, so the one reopened stream is generation 1 in all
        // four.
        EXPECT_EQ(snapshot().delivery->generation, 1);
        EXPECT_EQ(snapshot().delivery->deliveryTimelineOrigin, row.origin);
        EXPECT_EQ(snapshot().mediaPosition, row.origin);
        // The start asked the same endpoint, so the seek's request is the last one, not the first.
        const auto query = queries(server, row.endpoint).back();
        if (row.offset)
            EXPECT_EQ(query.at(row.offsetKey), *row.offset);
        else
            EXPECT_FALSE(query.contains(row.offsetKey));
        standard->holdPreparations = false;
        // The held preparation is for 0 and not for 12, because the new stream already begins at
        // the wanted second and the backend counts from the stream's own start.
        standard->answer(0);
        drain();
        EXPECT_TRUE(answer);
        EXPECT_EQ(snapshot().state, State::playing);
        EXPECT_EQ(snapshot().mediaPosition, row.origin);
        // Backend time is added to the origin: 5 seconds into a stream opened at 12 is shown as
        // 17.
        standard->onTimeUpdate(5);
        EXPECT_EQ(snapshot().mediaPosition, row.origin + 5);
    }
}

TEST_F(Seeking, ATranscodeSessionSeekNeverUsesAProfiledRecordLeftFromAnEarlierPlay) {
    server.on("getTranscodeDecision.view", Reply{200, kDecision});
    make();
    const auto dsd = makeTrack("d1", 1, "dsf");
    coordinator->setStreamingPolicy(policy(Format::opus, 160));
    coordinator->playStream(dsd, client(), capabilities(), std::nullopt, true, false);
    drain();
    // Without a record from the first play there would be nothing stale to misuse, and the rest of
    // the test would prove nothing.
    ASSERT_TRUE(coordinator->activeProfiledTranscode());
    coordinator->setStreamingPolicy(sorvan::SVStreamingPolicy::defaultPolicy());
    coordinator->playStream(dsd, client(), capabilities(), std::nullopt, true, false);
    drain();
    EXPECT_FALSE(coordinator->activeProfiledTranscode());
    // A seek led by the stale record would add a stream.view request, so the count is taken just
    // before it.
    const auto opusStreams = queries(server, "stream.view").size();
    coordinator->seek(40);
    drain();
    EXPECT_EQ(queries(server, "stream.view").size(), opusStreams);
    EXPECT_EQ(queries(server, "getTranscodeStream.view").back().at("offset"), "40");
}

TEST_F(Seeking, TargetsThatCannotBeServedAnswerFalseAndChangeNothing) {
    make();
    EXPECT_FALSE([&] {
        // Starts as true so that a callback that is never called fails the check as well. There is
        // no drain here: the refusal has to arrive before seek() returns.
        bool answer = true;
        coordinator->seek(10, [&](bool a) { answer = a; });
        return answer;
    }()) << "nothing loaded";

    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    // A refused target must leave no trace: no new epoch, no new seek generation and an equal
    // snapshot.
    const auto epoch = coordinator->execution().current();
    const auto seekGeneration = coordinator->session().seekGeneration();
    const auto before = snapshot();
    for (double target : {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()}) {
        bool answer = true;
        coordinator->seek(target, [&](bool a) { answer = a; });
        drain();
        EXPECT_FALSE(answer);
    }
    EXPECT_EQ(coordinator->execution().current(), epoch);
    EXPECT_EQ(coordinator->session().seekGeneration(), seekGeneration);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Seeking, ANewerSeekSupersedesAnOlderOne) {
    make();
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    // Keeps both preparations open together, so the second seek arrives while the first is
    // unfinished.
    standard->holdPreparations = true;
    std::vector<bool> answers;
    coordinator->seek(10, [&](bool a) { answers.push_back(a); });
    coordinator->seek(20, [&](bool a) { answers.push_back(a); });
    // The older preparation is completed as well, and first. Its caller must still hear false, and
    // the position must end at 20, not 10.
    standard->answer(10);
    standard->answer(20);
    drain();
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    EXPECT_EQ(snapshot().mediaPosition, 20);
    EXPECT_TRUE(logged("state=superseded-before-commit"));
}

TEST_F(Seeking, AFailedDirectSeekIsRecoveredThroughThePublicRoute) {
    make();
    coordinator->setConfiguredPublicClient(publicClient());
    coordinator->playStream(makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    // Queued after the start has played, otherwise the start would use up the failure and the seek
    // would succeed directly.
    standard->scriptedFailures.push_back(failure("range refused"));
    bool answer = false;
    coordinator->seek(33.25, [&](bool a) { answer = a; });
    drain();
    // The caller hears about the final outcome: the failed direct attempt is not reported as false
    // once the public route has landed.
    EXPECT_TRUE(answer);
    EXPECT_TRUE(logged("state=seek-failed reason=range refused"));
    EXPECT_TRUE(logged("state=seek-recovered route=public position=33.250"));
    // One request is enough for the recovery, and the position keeps its fraction of 33.25, unlike
    // a transcode opened at a whole second.
    EXPECT_EQ(queries(publicServer, "stream.view").size(), 1u);
    EXPECT_EQ(snapshot().mediaPosition, 33.25);
}

}  // namespace
}  // namespace nadrel

namespace nadrel {
namespace {

using testing::CoordinatorFixture;
using State = PlaybackSession::State;
using Format = sorvan::SVStreamingFormat;

using SeekingTranscodes = CoordinatorFixture;

TEST_F(SeekingTranscodes, AFailedReopenIsReResolvedAndATranscodeWithoutRecordIsNotSought) {
    make();
    coordinator->setStreamingPolicy(policy(Format::opus, 128));
    coordinator->playStream(testing::makeTrack("t1"), client(), capabilities(), std::nullopt, true, false);
    drain();
    // Fails the stream that the seek opens, which is generation 1. The delivery is then resolved
    // again as generation 2, and that one plays and answers true.
    standard->scriptedFailures.push_back(failure("no audio"));
    bool answer = false;
    coordinator->seek(50.5, [&](bool a) { answer = a; });
    drain();
    EXPECT_TRUE(logged("generation=1 state=seek-failed reason=prepare"));
    EXPECT_TRUE(answer);
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(snapshot().delivery->generation, 2);
    // The retry asks for the same whole second as the seek would: 50 for a target of 50.5.
    EXPECT_EQ(queries(server, "stream.view").back().at("timeOffset"), "50");

    // A transcoded delivery whose record belongs to no track of the session.
    coordinator->stopAndClear();
    coordinator->setStreamingPolicy(sorvan::SVStreamingPolicy::defaultPolicy());
    const auto t = testing::makeTrack("t2");
    coordinator->playFile(t, "/t2.flac", {t}, 0, std::nullopt, std::nullopt, false);
    drain();
    const auto epochs = coordinator->execution().current();
    EXPECT_TRUE(snapshot().delivery);
    answer = true;
    // Offline deliveries seek locally; a transcoded one without its record answers false.
    coordinator->session().beginDeliveryRevision();
    const auto lease = coordinator->session().currentAudioLease();
    coordinator->session().markBuffering(
        ResolvedDelivery{DeliveryKind::transcoded, SeekStrategy::serverTimeOffset,
                         TransportStrategy::serverOffsetStream, coordinator->session().deliveryGeneration(), 0},
        *lease);
    coordinator->seek(10, [&](bool a) { answer = a; });
    drain();
    EXPECT_FALSE(answer);
    // The refused seek leaves the buffering state as it was set by hand.
    EXPECT_EQ(snapshot().state, State::buffering);
    EXPECT_NE(coordinator->execution().current(), epochs);
}

}  // namespace
}  // namespace nadrel

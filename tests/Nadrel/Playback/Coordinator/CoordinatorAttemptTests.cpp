/*
 * Drives a PlaybackCoordinator over a fake standard and a fake exclusive backend, and checks which
 * of them an attempt uses, which reports it accepts and how it ends. A test calls make(), starts a
 * track, lets drain() run the queued work, then fires backend callbacks by hand and reads
 * snapshot() and the recorded calls. Checks placed before drain() see the state while the attempt
 * is still under way. Both fakes are shared with the coordinator, and a report counts when it
 * comes from the active backend carrying the current epoch.
 */
#include "CoordinatorTestSupport.hpp"

#include "Nadrel/Playback/PlaybackPreparationError.hpp"

namespace nadrel {
namespace {

using testing::CoordinatorFixture;
using testing::makeTrack;
using State = PlaybackSession::State;

using CoordinatorAttempts = CoordinatorFixture;

TEST_F(CoordinatorAttempts, NewCoordinatorStartsOnTheStandardBackendWithEpochZeroAndItsRemoteCommands) {
    make();
    EXPECT_FALSE(coordinator->directOutputEnabled());
    EXPECT_EQ(coordinator->networkContext(), sorvan::SVStreamNetworkContext::desktop);
    EXPECT_TRUE(coordinator->outputStatus().isStandard());
    // Compares pointers, so it has to be the very object the fixture supplied.
    EXPECT_EQ(coordinator->backend(), standard);
    EXPECT_EQ(coordinator->backendEpoch(standard.get())->value, 0u);
    EXPECT_EQ(coordinator->backendEpoch(exclusive.get())->value, 0u);
    EXPECT_EQ(nowPlaying->registeredCommands(),
              (std::vector<RemoteCommand>{RemoteCommand::play, RemoteCommand::pause, RemoteCommand::nextTrack,
                                          RemoteCommand::previousTrack, RemoteCommand::stop}));
    // Commands with nothing to act on still answer success.
    for (auto command : nowPlaying->registeredCommands()) EXPECT_TRUE(nowPlaying->send(command));
    drain();
    // The commands were accepted, yet with no track none of them may reach the backend.
    EXPECT_EQ(standard->count("play"), 0u);
    EXPECT_TRUE(standard->loadedFiles.empty());

    // Written before the second coordinator exists, which shows that the stored value is picked up
    // at creation without a call to setDirectOutputEnabled.
    settings.set(PlaybackCoordinator::kDirectOutputEnabledKey, true);
    auto second = PlaybackCoordinator::create([&] {
        PlaybackCoordinator::Environment e;
        e.main = &main;
        e.settings = &settings;
        e.mediaClock = &clock;
        e.scheduler = &scheduler;
        e.standardBackend = std::make_shared<testing::FakeBackend>("s", main);
        e.exclusiveBackend = std::make_shared<testing::FakeBackend>("x", main);
        return e;
    }());
    EXPECT_TRUE(second->directOutputEnabled());
}

// The exclusive backend is used when direct output is on, the caller does not force the standard
// one and the codec qualifies, as flac and dsf do here. An unknown codec goes to the standard
// backend.
TEST_F(CoordinatorAttempts, LocalFileCommitsOnTheBackendChosenBySettingAndCodec) {
    struct Row {
        const char* name;
        bool directOutput;
        std::optional<std::string> codec;
        bool forceStandard;
        bool exclusivePath;
    };
    const Row rows[] = {
        {"flac, direct output", true, "flac", false, true},
        {"dsf, direct output", true, "dsf", false, true},
        {"flac forced standard", true, "flac", true, false},
        {"mp3, direct output", true, "mp3", false, false},
        {"no format facts", true, std::nullopt, false, false},
        {"flac, direct output off", false, "flac", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The fakes outlive the coordinator that make() replaces, so their records are cleared to
        // keep the counts below to one row.
        for (auto* b : {standard.get(), exclusive.get()}) {
            b->calls.clear();
            b->loadedFiles.clear();
        }
        make();
        // Set explicitly in both directions, so a row does not depend on what the row before left
        // in the settings.
        coordinator->setDirectOutputEnabled(row.directOutput);
        std::vector<std::pair<std::string, DeliveryKind>> started;
        coordinator->onPlaybackStarted = [&](const Track& t, DeliveryKind k) { started.emplace_back(t.id, k); };
        const auto track = makeTrack("t1", 1, row.codec);
        coordinator->playFile(track, "/music/t1.flac", {track}, 0, std::nullopt, std::nullopt, row.forceStandard);
        // Checked before drain(), while the preparation has not yet been answered.
        EXPECT_EQ(snapshot().state, State::buffering);
        drain();
        auto& used = row.exclusivePath ? *exclusive : *standard;
        EXPECT_EQ(coordinator->backend().get(), &used);
        EXPECT_EQ(used.loadedFiles, std::vector<std::filesystem::path>{"/music/t1.flac"});
        EXPECT_EQ(used.count("play"), 1u);
        EXPECT_EQ(snapshot().state, State::playing);
        EXPECT_EQ(snapshot().delivery->kind, DeliveryKind::offline);
        // A fallback is held exactly when the track runs on the exclusive backend.
        EXPECT_EQ(coordinator->exclusiveFallback().has_value(), row.exclusivePath);
        // Comparing the whole list also proves that the start was announced just once.
        EXPECT_EQ(started, (std::vector<std::pair<std::string, DeliveryKind>>{{"t1", DeliveryKind::offline}}));
        EXPECT_TRUE(scheduler.isPlaybackCritical());
    }
}

TEST_F(CoordinatorAttempts, ExclusiveSourceFromTheOwnerIsStartedAndAMissingOneFallsBackToTheFile) {
    make();
    coordinator->setDirectOutputEnabled(true);
    std::shared_ptr<PCMSource> answer = testing::fakeSource();
    // The resolver captures answer by reference, so assigning it later changes what the next play
    // receives. It replies at once, inside the call.
    coordinator->resolveExclusiveSource = [&](const Track&, std::function<void(std::shared_ptr<PCMSource>)> reply) {
        reply(answer);
    };
    const auto track = makeTrack("t1");
    coordinator->playFile(track, "/f.flac", {track}, 0, std::nullopt, std::nullopt, false);
    drain();
    // With a source supplied, the file path is not loaded at all.
    EXPECT_EQ(exclusive->calls, (std::vector<std::string>{"startPCMSource", "play"}));
    EXPECT_EQ(snapshot().state, State::playing);

    // No source: Direct Output loads the file itself and still commits as offline.
    answer = nullptr;
    exclusive->calls.clear();
    // Starts at a value other than the expected one, so the check below fails if the callback
    // never runs.
    DeliveryKind kind = DeliveryKind::direct;
    coordinator->onPlaybackStarted = [&](const Track&, DeliveryKind k) { kind = k; };
    coordinator->playFile(track, "/f.flac", {track}, 0, std::nullopt, std::nullopt, false);
    drain();
    EXPECT_EQ(exclusive->calls, (std::vector<std::string>{"loadLocalFile", "play"}));
    EXPECT_EQ(kind, DeliveryKind::offline);

    // A source that is not ready: logged, then the file.
    answer = testing::fakeSource();
    exclusive->calls.clear();
    // This failure is used up by startPCMSource, so the loadLocalFile that follows succeeds and
    // play is reached.
    exclusive->scriptedFailures.push_back(std::make_exception_ptr(PlaybackPreparationError::notReady()));
    coordinator->playFile(track, "/f.flac", {track}, 0, std::nullopt, std::nullopt, false);
    drain();
    EXPECT_EQ(exclusive->calls, (std::vector<std::string>{"startPCMSource", "loadLocalFile", "play"}));
    EXPECT_TRUE(logged("state=source-not-ready reason=The player did not become ready."));
}

TEST_F(CoordinatorAttempts, SwitchingBackendsStopsTheOneLeftBeforeTheOtherLoads) {
    make();
    coordinator->setDirectOutputEnabled(true);
    const auto flac = makeTrack("f", 1, "flac");
    const auto mp3 = makeTrack("m", 2, "mp3");
    std::vector<std::string> order;
    coordinator->playFile(flac, "/f.flac", {flac, mp3}, 0, std::nullopt, std::nullopt, false);
    drain();
    ASSERT_EQ(exclusive->count("stop"), 0u);
    ASSERT_EQ(standard->calls.back(), "stop") << "the standard backend stops when Direct Output takes over";
    // There is no drain() before the next checks: the stop on one backend and the load on the
    // other both happen inside playFile.
    coordinator->playFile(mp3, "/m.mp3", {flac, mp3}, 1, std::nullopt, std::nullopt, false);
    EXPECT_EQ(exclusive->calls.back(), "stop");
    EXPECT_EQ(standard->calls.back(), "loadLocalFile");
    EXPECT_EQ(coordinator->backend(), standard);
    // The backend that takes over has to carry the current epoch, or its own reports would be
    // dropped.
    EXPECT_EQ(coordinator->backendEpoch(standard.get()), coordinator->execution().current());
    drain();
}

TEST_F(CoordinatorAttempts, ASecondPlaySupersedesTheFirstWithoutAnyStateChangeFromIt) {
    make();
    // Preparations now wait in pending until answer() is called, which lets the second play
    // overtake the first.
    standard->holdPreparations = true;
    const auto a = makeTrack("a");
    const auto b = makeTrack("b");
    coordinator->playFile(a, "/a.flac", {a, b}, 0, std::nullopt, std::nullopt, false);
    drain();
    coordinator->playFile(b, "/b.flac", {a, b}, 1, std::nullopt, std::nullopt, false);
    drain();
    ASSERT_EQ(standard->pending.size(), 2u);
    standard->answer(0);  // the first attempt's audio arrives late
    drain();
    EXPECT_TRUE(logged("state=stale-first-pcm-dropped localTime=0.000"));
    EXPECT_TRUE(logged("state=superseded-before-commit"));
    // The late answer must neither start audio nor touch the snapshot, which already shows b
    // waiting.
    EXPECT_EQ(standard->count("play"), 0u);
    EXPECT_EQ(snapshot().trackID, "b");
    EXPECT_EQ(snapshot().state, State::buffering);
    // The first answer went to a's preparation, so this one reaches b's and lets it commit. The
    // argument is the position in seconds, not an index.
    standard->answer(0);
    drain();
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(standard->count("play"), 1u);
}

TEST_F(CoordinatorAttempts, ReportsFromTheInactiveBackendOrAnOlderEpochAreDropped) {
    make();
    const auto t = makeTrack("t", 1, "mp3");
    coordinator->playFile(t, "/t.mp3", {t}, 0, std::nullopt, std::nullopt, false);
    drain();
    ASSERT_EQ(snapshot().state, State::playing);

    // A position of 50 from the inactive backend leaves the snapshot at 0, while the 7 from the
    // active one below is taken.
    exclusive->onTimeUpdate(50);
    EXPECT_EQ(snapshot().mediaPosition, 0);
    standard->onTimeUpdate(7);
    EXPECT_EQ(snapshot().mediaPosition, 7);

    // A seek begins a new epoch and stamps the active backend with it; the
    // inactive backend's stamp stays behind, so its reports keep failing.
    const auto before = coordinator->execution().current();
    coordinator->seek(20);
    drain();
    // Fetching the value before the seek is what makes the change of epoch visible here.
    EXPECT_NE(coordinator->execution().current().value, before.value);
    EXPECT_TRUE(coordinator->acceptedEpoch(standard.get()));
    EXPECT_FALSE(coordinator->acceptedEpoch(exclusive.get()));

    // Status: only the active backend counts; exclusivePCM clears the last failure.
    exclusive->onOutputStatusChanged(PlaybackOutputStatus::exclusivePCM("DAC", 96000, true));
    EXPECT_TRUE(coordinator->outputStatus().isStandard());

    // Signal path: the active backend's is shown; the inactive one's is
    // ignored, whether it describes a path or clears it.
    PlaybackSignalPath standardPath;
    standardPath.deviceName = "Built-in Audio";
    standardPath.outputSampleRate = 44100;
    PlaybackSignalPath exclusivePath;
    exclusivePath.deviceName = "DAC";
    exclusivePath.outputSampleRate = 96000;
    exclusivePath.mixerBypassed = true;
    standard->onSignalPathChanged(standardPath);
    // An assertion, because the steps below mean something only if there is a path that could be
    // lost.
    ASSERT_EQ(coordinator->signalPath(), standardPath);
    exclusive->onSignalPathChanged(exclusivePath);
    EXPECT_EQ(coordinator->signalPath(), standardPath);
    exclusive->onSignalPathChanged(std::nullopt);
    EXPECT_EQ(coordinator->signalPath(), standardPath);
    standard->onSignalPathChanged(std::nullopt);
    EXPECT_FALSE(coordinator->signalPath());

    // A failure report from the inactive backend changes nothing.
    exclusive->onItemFailure(nullptr);
    drain();
    EXPECT_EQ(snapshot().state, State::playing);
}

TEST_F(CoordinatorAttempts, StatusReportsExclusivePCMClearTheLastFailureAndUnavailableKeepsIt) {
    make();
    coordinator->setDirectOutputEnabled(true);
    // The failure below is reported with a null exception, so the text recorded for it comes from
    // this status.
    exclusive->status = PlaybackOutputStatus::unavailable("Device busy");
    exclusive->scriptedFailures.clear();
    const auto t = makeTrack("t");
    coordinator->playFile(t, "/t.flac", {t}, 0, std::nullopt, std::nullopt, false);
    drain();
    exclusive->onItemFailure(nullptr);
    drain();
    ASSERT_EQ(coordinator->lastDirectOutputFailure(), "Device busy");
    // Played again so that the exclusive backend is active; status reports from an inactive one
    // would be ignored.
    coordinator->playFile(t, "/t.flac", {t}, 0, std::nullopt, std::nullopt, false);
    drain();
    ASSERT_EQ(coordinator->backend(), exclusive);
    exclusive->onOutputStatusChanged(PlaybackOutputStatus::unavailable("still busy"));
    // The newer "still busy" does not replace the recorded text.
    EXPECT_EQ(coordinator->lastDirectOutputFailure(), "Device busy");
    exclusive->onOutputStatusChanged(PlaybackOutputStatus::exclusivePCM("DAC", 96000, true));
    EXPECT_FALSE(coordinator->lastDirectOutputFailure());
    EXPECT_TRUE(coordinator->outputStatus().isExclusivePCM());
}

TEST_F(CoordinatorAttempts, EndOfTrackAdvancesByRepeatAndShuffle) {
    make();
    std::vector<Track> tracks{makeTrack("a", 1), makeTrack("b", 2), makeTrack("c", 3)};
    std::vector<std::filesystem::path> files;
    // Advancing goes through the queue and not through playFile, so the file for the next track
    // has to be resolved here.
    coordinator->resolveOfflineFile = [](const Track& t, std::function<void(std::optional<std::filesystem::path>)> r) {
        r("/" + t.id + ".flac");
    };
    std::vector<std::string> automatic;
    coordinator->onAutomaticTrackStarted = [&](const Track& t) { automatic.push_back(t.id); };

    // repeat one: the same track again from the start.
    coordinator->playFile(tracks[1], "/b.flac", tracks, 1, std::nullopt, std::nullopt, false);
    drain();
    // Set after playFile, because starting a new queue puts repeat back to off, as the second part
    // of this test relies on.
    coordinator->queue().setRepeatMode(PlaybackQueue::RepeatMode::one);
    standard->onPlaybackEnded();
    drain();
    EXPECT_EQ(standard->loadedFiles.back(), "/b.flac");
    EXPECT_EQ(snapshot().trackID, "b");
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_TRUE(logged("action=end advance from=b to=b index=1"));

    // repeat off on the last track: stopped, paused, track and position kept.
    coordinator->playFile(tracks[2], "/c.flac", tracks, 2, std::nullopt, std::nullopt, false);
    drain();
    // Moves the position away from 0, so that keeping it can be told apart from resetting it.
    standard->onTimeUpdate(199);
    const auto before = snapshot();
    standard->onPlaybackEnded();
    drain();
    EXPECT_TRUE(logged("action=end no-next current=c count=3 repeat=off"));
    EXPECT_EQ(standard->calls.back(), "stop");
    EXPECT_EQ(coordinator->backend(), standard);
    EXPECT_EQ(snapshot().state, State::paused);
    EXPECT_EQ(snapshot().trackID, before.trackID);
    EXPECT_EQ(snapshot().mediaPosition, before.mediaPosition);
    EXPECT_EQ(snapshot().delivery, before.delivery);
    // With playback over, the scheduler no longer has to favour it.
    EXPECT_FALSE(scheduler.isPlaybackCritical());

    // repeat all with shuffle on the last track in shuffle order: the first of that order.
    coordinator->playFile(tracks[0], "/a.flac", tracks, 0, std::nullopt, std::nullopt, false);
    drain();
    coordinator->queue().setRepeatMode(PlaybackQueue::RepeatMode::all);
    coordinator->queue().setShuffle(true);
    // The order is read from the queue and not assumed, so the test holds for whatever order the
    // shuffle gives. The entries are indices into tracks.
    const auto order = coordinator->queue().shuffleOrder();
    ASSERT_EQ(order.size(), 3u);
    // Jumps to the end of the shuffle order, so that the next end of track has to wrap round to
    // order.front().
    coordinator->select(order.back(), std::nullopt);
    drain();
    standard->onPlaybackEnded();
    drain();
    EXPECT_EQ(snapshot().trackID, tracks[static_cast<std::size_t>(order.front())].id);
    EXPECT_TRUE(coordinator->queue().isShuffleEnabled());
    // An offline queue track commits later, so the advance does not count as
    // an automatic start.
    EXPECT_TRUE(automatic.empty());
}

TEST_F(CoordinatorAttempts, QueueTrackWithoutOfflineCopyOrServerFailsWithTheConnectText) {
    make();
    coordinator->resolveOfflineFile = [](const Track&, std::function<void(std::optional<std::filesystem::path>)> r) {
        r(std::nullopt);
    };
    bool done = false;
    // The completion callback has to run even though nothing could be played, or a caller waiting
    // for it would hang.
    coordinator->playQueueTrack(makeTrack("x"), std::nullopt, std::nullopt, [&] { done = true; });
    drain();
    EXPECT_TRUE(done);
    EXPECT_EQ(snapshot().state, State::failed);
    EXPECT_EQ(snapshot().message, "Connect to Navidrome before playing.");
    EXPECT_TRUE(logged("track=x source=unavailable reason=not-downloaded-and-no-server"));
}

TEST_F(CoordinatorAttempts, StallsReopenOnceAtThePositionOnBothBackends) {
    make();
    const auto t = makeTrack("t", 1, "mp3");
    coordinator->playFile(t, "/t.mp3", {t}, 0, std::nullopt, std::nullopt, false);
    drain();
    // Gives the reopening a position other than 0 to return to.
    standard->onTimeUpdate(7.25);
    // Holding the answer keeps the first recovery in flight while the second stall arrives, so the
    // second has something to be absorbed by.
    standard->holdPreparations = true;
    standard->onPlaybackStall();
    standard->onPlaybackStall();
    drain();
    EXPECT_TRUE(logged("generation=0 state=stalled action=reopen-item position=7.250"));
    EXPECT_EQ(standard->count("reopenItem"), 1u);
    EXPECT_TRUE(coordinator->stallRecoveryInFlight());
    EXPECT_EQ(standard->preparedAt.back(), 7.25);
    // Released before answering, so later preparations complete by themselves again.
    standard->holdPreparations = false;
    standard->answer(7.25);
    drain();
    EXPECT_FALSE(coordinator->stallRecoveryInFlight());
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_EQ(snapshot().mediaPosition, 7.25);

    // The same sequence on the exclusive backend, which reopens its source where the standard one
    // reopens its item.
    coordinator->setDirectOutputEnabled(true);
    const auto f = makeTrack("f");
    coordinator->playFile(f, "/f.flac", {f}, 0, std::nullopt, std::nullopt, false);
    drain();
    exclusive->onTimeUpdate(12.5);
    exclusive->holdPreparations = true;
    // The list already holds the preparation from the play above, so the count is taken here and
    // exactly one more is expected after two stalls.
    const auto prepared = exclusive->preparedAt.size();
    exclusive->onPlaybackStall();
    exclusive->onPlaybackStall();
    drain();
    EXPECT_TRUE(coordinator->stallRecoveryInFlight());
    ASSERT_EQ(exclusive->preparedAt.size(), prepared + 1);
    EXPECT_EQ(exclusive->preparedAt.back(), 12.5);
    EXPECT_TRUE(logged("state=stalled action=reopen-source position=12.500"));
    exclusive->answer(12.5);
    drain();
    EXPECT_FALSE(coordinator->stallRecoveryInFlight());
    EXPECT_EQ(snapshot().state, State::playing);
}

}  // namespace
}  // namespace nadrel

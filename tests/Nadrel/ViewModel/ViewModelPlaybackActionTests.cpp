/*
 * Checks what happens when an album is played, tracks are queued or a queue is resumed: an offline
 * copy is preferred, then the server session, and without either the start is refused. A test
 * prepares the index, the disk copy or the server's replies, acts through the view model, and
 * compares the queue, session snapshot, shown text, desktop entry, scrobbles and history rows.
 * Starts are asynchronous, so the tests wait for a completion callback or drain the main thread
 * until a condition holds. Where the moment before the first audio matters, the fake backend holds
 * its preparations until the test answers them.
 */
#include "tests/Nadrel/ViewModel/ViewModelPlayTestSupport.hpp"

namespace nadrel::testing {
namespace {

using State = PlaybackSession::State;

class ViewModelPlaybackActionTest : public ViewModelPlayFixture {
protected:
    // True means that the attempt ended, not that the track plays: failed and refused starts also
    // run the callback. Callers have to check the session state or the error themselves.
    bool play(const Track& start, const Album& value) {
        return harness.runToEnd([&](auto done) { vm->playAlbum(start, value, done); });
    }
    // Opens its own connection to the database file on each call, so it counts what has been
    // committed there. The result -1 means the query gave no row and cannot be mistaken for an
    // empty table.
    std::int64_t historyRows() {
        sqlite::Connection db(harness.database->path());
        auto statement = db.prepare("SELECT COUNT(*) FROM server_album_play_history");
        return statement.step() ? statement.int64(0) : -1;
    }
    /// Waits until the background history write (if any) had its chance.
    void settleHistory() {
        // Loads the tracks of an album that no test seeds, just to have something to wait for
        // behind an earlier write. Without it, a check for zero rows could pass because the write
        // had not run yet.
        ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->loadAlbumTracksForPlayback(album("zz"), track("zz", "zz"), [done](auto) { done(); }); }));
    }
    // The set drops repeats, so it tells which tracks were scrobbled but not how often.
    std::set<std::string> scrobbledIDs() const {
        std::set<std::string> ids;
        for (const auto& [t, a] : scrobbles) ids.insert(t.id);
        return ids;
    }
    FakeBackend& standard() { return *harness.standardBackend; }
    const PlaybackSession::Snapshot& session() { return vm->playback()->session().snapshot(); }
};

// The server is connected and the index holds the album, so nothing but the preference for the
// copy can explain the result. Starting at the second track also shows that the whole album is
// queued, with the current index at 1.
TEST_F(ViewModelPlaybackActionTest, AnOfflineCopyWinsOverTheServerSession) {
    connect();
    const Album a = album("a");
    seed({a});
    const std::vector tracks{track("t1", "a", 1), track("t2", "a", 2)};
    harness.database->replaceAlbumTracks(tracks, "a", kServerID);
    const auto folder = commitOffline(a, tracks);

    ASSERT_TRUE(play(tracks[1], a));
    EXPECT_EQ(harness.linesWith("[playback] track=t2 source=offline-committed").size(), 1u);
    ASSERT_EQ(standard().loadedFiles.size(), 1u);
    EXPECT_EQ(standard().loadedFiles[0].filename(), "t2.media");
    EXPECT_EQ(vm->playback()->queue().canonicalTracks(), tracks);
    EXPECT_EQ(vm->playback()->queue().currentIndex(), 1);
    EXPECT_EQ(vm->nowPlayingText(), "Song t2 \u00B7 Artist a \u00B7 Offline");
    EXPECT_EQ(scrobbledIDs(), std::set<std::string>{"t2"});
    EXPECT_EQ(asked("stream.view"), 0u);
    // The row is written in the background and may arrive after the play has ended, hence the wait
    // rather than a direct check.
    ASSERT_TRUE(harness.drainUntil([&] { return historyRows() == 1; })) << "a session's offline start is recorded";
}

// There is no connect call, so the disk copy is the one possible source, and the log has to give
// server-unavailable as the reason.
TEST_F(ViewModelPlaybackActionTest, WithoutASessionTheCopyPlaysAndNothingIsRecorded) {
    const Album a = album("a");
    const Track t = track("t1", "a");
    commitOffline(a, {t});
    ASSERT_TRUE(play(t, a));
    EXPECT_EQ(harness.linesWith("track=t1 source=offline-committed reason=server-unavailable").size(), 1u);
    EXPECT_EQ(vm->nowPlayingText(), "Song t1 \u00B7 Artist a \u00B7 Offline");
    // Needed before expecting zero rows, as a late write would otherwise go unnoticed.
    settleHistory();
    EXPECT_EQ(historyRows(), 0);

    // No copy and no session: refused, the loading text stays.
    ASSERT_TRUE(play(track("t9", "b"), album("b")));
    // The error is optional, so its presence is asserted before the lines below dereference it.
    ASSERT_TRUE(vm->errorMessage());
    EXPECT_EQ(vm->errorMessage()->diagnosticCode, "notConnected");
    EXPECT_EQ(vm->errorMessage()->message, "Connect to Navidrome before playing.");
    EXPECT_EQ(vm->nowPlayingText(), "Loading Song t9\u2026");
}

TEST_F(ViewModelPlaybackActionTest, AServerStartThatPlaysIsRecordedScrobbledAndReloadsThePresentation) {
    connect();
    const Album a = album("a");
    seed({a});
    // Taken after seed, which publishes a presentation of its own, so a higher revision later
    // comes from the play.
    const auto revision = vm->presentation()->catalogRevision();
    // Served in reverse on purpose. Sorted by track number the queue is t1, t2, so the chosen t2
    // sits at index 1 and the log says start=1; left unsorted it would be start=0.
    const std::vector tracks{track("t2", "a", 2), track("t1", "a", 1)};
    serveAlbum("a", tracks);

    ASSERT_TRUE(play(tracks[0], a));
    EXPECT_EQ(session().state, State::playing);
    EXPECT_EQ(session().trackID, "t2");
    EXPECT_EQ(vm->nowPlayingText(), "Song t2 \u00B7 Artist a");
    EXPECT_EQ(harness.linesWith("action=replace tracks=2 start=1").size(), 1u) << "sorted, started at the chosen track";
    EXPECT_EQ(scrobbledIDs(), std::set<std::string>{"t2"});
    EXPECT_EQ(scrobbles.back().second.id, "a");
    // Checked without waiting: after a server start the row is there by the time the play has
    // ended, unlike after an offline start.
    EXPECT_EQ(historyRows(), 1);
    EXPECT_GT(vm->presentation()->catalogRevision(), revision);
    EXPECT_EQ(harness.database->tracks("a", kServerID).size(), 2u) << "the server's list is stored";
}

TEST_F(ViewModelPlaybackActionTest, BadTrackListsFallBackToTheStartTrack) {
    connect();
    const Album a = album("a");
    // Only the track list request fails; the stream endpoint scripted in SetUp still answers.
    // Album "a" has no stored list either, so the chosen track is all there is to queue.
    server.on("getAlbum.view", FakeSubsonicServer::Reply{500, "broken"});
    ASSERT_TRUE(play(track("t5", "a"), a));
    EXPECT_EQ(vm->playback()->queue().canonicalTracks(), std::vector{track("t5", "a")}) << "a one-track queue";

    // A start track missing from the loaded list starts at index 0.
    harness.database->replaceAlbumTracks({track("t1", "b", 1), track("t2", "b", 2)}, "b", kServerID);
    // Album "b" has a stored list, so the broken server reply does not matter here. The requested
    // ID is not among t1 and t2, so index 0 is used and t1 plays in its place.
    ASSERT_TRUE(play(track("elsewhere", "b"), album("b")));
    EXPECT_EQ(session().trackID, "t1");
}

// The two rounds differ in nothing but the network context, so the different error codes come from
// it. On mobile data the start is blocked; on Wi-Fi that ban does not apply, and the start fails
// later, at the transcoding the server cannot seek in.
TEST_F(ViewModelPlaybackActionTest, AFailedStartSaysWhyOnMobileDataAndOnWiFi) {
    struct Row {
        const char* name;
        sorvan::SVStreamNetworkContext context;
        bool blocked;
        const char* code;
    };
    const std::vector<Row> rows = {
        {"mobile data", sorvan::SVStreamNetworkContext::cellular, true, "cellularBlocked"},
        {"wifi", sorvan::SVStreamNetworkContext::wifi, false, "playbackFailed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A Wi-Fi start fails here because opus needs seekable transcoding.
        connect(std::nullopt, std::nullopt, false);
        // Set after connect, because each connect installs a session that carries the default
        // policy.
        auto policy = sorvan::SVStreamingPolicy::defaultPolicy();
        policy.wifi = {sorvan::SVStreamingFormat::opus, 192};
        vm->playback()->setStreamingPolicy(policy);
        vm->playback()->setNetworkContext(row.context);
        // Forbidden in both rounds, so the Wi-Fi row also shows that the ban is limited to mobile
        // data.
        vm->playback()->setCellularPlaybackAllowed(false);
        serveAlbum("a", {track("t1", "a")});
        ASSERT_TRUE(play(track("t1", "a"), album("a")));
        EXPECT_EQ(session().state, State::failed);
        EXPECT_EQ(vm->nowPlayingText(), "Playback failed");
        EXPECT_EQ(vm->cellularPlaybackBlocked(), row.blocked);
        ASSERT_TRUE(vm->errorMessage());
        EXPECT_EQ(vm->errorMessage()->diagnosticCode, row.code);
        EXPECT_TRUE(scrobbles.empty());
    }
    // The Wi-Fi round ran last, so the error that has to disappear here is its playbackFailed:
    // allowing mobile data clears the shown error whatever its code.
    vm->allowMobileData();
    EXPECT_TRUE(vm->playback()->cellularPlaybackAllowed());
    EXPECT_FALSE(vm->cellularPlaybackBlocked());
    EXPECT_FALSE(vm->errorMessage());
}

// A failed start names its own track on the desktop, whole, paused at 0;
// every Play after it tries again and, failing, says so again.
TEST_F(ViewModelPlaybackActionTest, AFailedStartShowsItsWholeEntryAndEachPlayThatFailsAgainShowsTheError) {
    connect();
    const Album a = album("a");
    seed({a});
    harness.database->replaceAlbumTracks({track("t1", "a", 1), track("t2", "a", 2)}, "a", kServerID);
    // One call scripts one failure, which the next preparation uses up. The third play below
    // succeeds because no failure was added for it.
    const auto serverGone = [&] {
        standard().scriptedFailures.push_back(std::make_exception_ptr(std::runtime_error("connection refused")));
    };
    serverGone();
    ASSERT_TRUE(play(track("t1", "a"), a));
    // Run after the first failure and again after the retry, so the second failure must leave the
    // same complete state as the first. An ASSERT in here ends the lambda and not the test.
    const auto expectFailed = [&] {
        EXPECT_EQ(session().state, State::failed);
        EXPECT_EQ(session().trackID, "t1");
        EXPECT_EQ(session().mediaPosition, 0);
        EXPECT_EQ(vm->nowPlayingText(), "Playback failed");
        ASSERT_TRUE(vm->errorMessage());
        EXPECT_EQ(vm->errorMessage()->diagnosticCode, "playbackFailed");
        EXPECT_EQ(harness.nowPlaying->playbackState(), NowPlayingPlaybackState::paused);
        const auto info = harness.nowPlaying->info();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->trackID, "t1");
        EXPECT_EQ(info->title, "Song t1");
        EXPECT_EQ(info->artist, "Artist a");
        EXPECT_EQ(info->albumTitle, "Album a");
        EXPECT_EQ(info->elapsedSeconds, 0);
        EXPECT_EQ(info->playbackRate, 0);
    };
    expectFailed();

    // The bar's button while the server is still gone.
    vm->dismissError();
    // The old error has just been dismissed, so the wait below can be satisfied only by a new one.
    serverGone();
    vm->togglePlayPause();
    ASSERT_TRUE(harness.drainUntil([&] { return vm->errorMessage().has_value(); })) << "no error the second time";
    expectFailed();
    // The desktop's Play once it is back.
    vm->dismissError();
    // No failure is scripted this time, so this retry gets through to playing.
    EXPECT_TRUE(harness.nowPlaying->send(RemoteCommand::play));
    ASSERT_TRUE(harness.drainUntil([&] { return session().state == State::playing; }));
    EXPECT_FALSE(vm->errorMessage());
    EXPECT_EQ(session().trackID, "t1");
    EXPECT_EQ(vm->nowPlayingText(), "Song t1 \u00B7 Artist a");
    EXPECT_EQ(harness.nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
    EXPECT_EQ(scrobbledIDs(), std::set<std::string>{"t1"});
}

// "Playing" is what a track does once it sounds: the entry a start
// publishes early does not carry the status of what played before.
TEST_F(ViewModelPlaybackActionTest, ANewTracksEntryIsNotPlayingBeforeItsFirstAudio) {
    connect();
    const Album a = album("a");
    const Album b = album("b");
    seed({a, b});
    harness.database->replaceAlbumTracks({track("a1", "a")}, "a", kServerID);
    const Track b1 = track("b1", "b");
    harness.database->replaceAlbumTracks({b1}, "b", kServerID);
    commitOffline(b, {b1});
    // Both rounds begin with a1 playing, so a status carried over to b1 would show up as playing.
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "a restored downloaded track with a resume point of 5 s"
                             : "a downloaded album from its panel");
        // Must be off for a1 to start, as the previous round left it on.
        standard().holdPreparations = false;
        ASSERT_TRUE(play(track("a1", "a"), a));
        ASSERT_EQ(harness.nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
        // From here a preparation stays in pending until answered, which freezes b1 between its
        // desktop entry and its first audio.
        standard().holdPreparations = true;
        if (restore) {
            vm->playback()->stopAndClear();
            vm->addToQueue({b1});
            // The stored value is JSON that maps track IDs to seconds. It has to be in place
            // before togglePlayPause begins the restore.
            const std::string resume = R"({"b1":5})";
            harness.settings->set(PlaybackSession::kResumeKey, std::vector<std::uint8_t>(resume.begin(), resume.end()));
            vm->togglePlayPause();
        } else {
            // Not the play helper, which waits for the end of a start that cannot end while its
            // preparation is held.
            vm->playAlbum(b1, b, {});
        }
        // Waits for both the held preparation and the desktop entry naming b1. Checking earlier
        // could still see the entry of a1, which is rightly playing.
        ASSERT_TRUE(harness.drainUntil([&] {
            const auto info = harness.nowPlaying->info();
            return standard().pending.size() == 1 && info && info->trackID == "b1";
        }));
        EXPECT_NE(harness.nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
        EXPECT_EQ(harness.nowPlaying->info()->playbackRate, 0);
        EXPECT_NE(session().state, State::playing);
        // Releases the one held preparation; from now on the state may become playing.
        standard().answer(0);
        ASSERT_TRUE(harness.drainUntil([&] { return session().state == State::playing; }));
        EXPECT_EQ(harness.nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
        EXPECT_EQ(harness.nowPlaying->info()->trackID, "b1");
        EXPECT_EQ(harness.nowPlaying->info()->artist, "Artist b");
    }
}

// A slow start that settles after a newer play must not speak for the
// track that now plays.
TEST_F(ViewModelPlaybackActionTest, ASupersededServerStartChangesNothing) {
    connect();
    const Album a = album("a");
    const Album b = album("b");
    seed({a, b});
    harness.database->replaceAlbumTracks({track("a1", "a")}, "a", kServerID);
    harness.database->replaceAlbumTracks({track("b1", "b")}, "b", kServerID);
    // Holding both starts lets the test choose the order in which they settle.
    standard().holdPreparations = true;

    bool firstEnded = false;
    vm->playAlbum(track("a1", "a"), a, [&] { firstEnded = true; });
    // The second play waits until the first has reached the backend, so the front of pending is
    // certain to belong to a1.
    ASSERT_TRUE(harness.drainUntil([&] { return standard().pending.size() == 1; }));
    bool secondEnded = false;
    vm->playAlbum(track("b1", "b"), b, [&] { secondEnded = true; });
    ASSERT_TRUE(harness.drainUntil([&] { return standard().pending.size() == 2; }));
    // The newer start plays first; the older one settles afterwards.
    auto older = std::move(standard().pending.front());
    // With the older entry taken out, index 0 in the next line is b1's preparation.
    standard().pending.pop_front();
    standard().answer(0);
    ASSERT_TRUE(harness.drainUntil([&] { return secondEnded; }));
    ASSERT_EQ(session().state, State::playing);
    // Completes a1's preparation once b1 is playing. The callback of the superseded play still has
    // to run, which is what firstEnded waits for.
    older.completion(TimelinePreparation{0, nullptr});
    ASSERT_TRUE(harness.drainUntil([&] { return firstEnded; }));

    EXPECT_EQ(session().trackID, "b1");
    EXPECT_EQ(vm->nowPlayingText(), "Song b1 \u00B7 Artist b");
    EXPECT_EQ(scrobbledIDs(), std::set<std::string>{"b1"}) << "the timer stays on the playing track";
    sqlite::Connection db(harness.database->path());
    // Reads the album IDs instead of counting rows, since a count of one would not tell which of
    // the two albums was recorded. The second step must find no further row.
    auto statement = db.prepare("SELECT album_id FROM server_album_play_history");
    ASSERT_TRUE(statement.step());
    EXPECT_EQ(statement.text(0), "b");
    EXPECT_FALSE(statement.step()) << "the superseded album is not recorded";
}

TEST_F(ViewModelPlaybackActionTest, ADSDCopyPlaysFromItsRenderingAndAFailedRenderingFailsInSight) {
    connect();
    const Album a = album("a");
    seed({a});
    // The codec carries spaces, a dot and capitals, and must still be recognised as DSD for the
    // rendering to be requested.
    const Track dsf = track("d1", "a", 1, " .DSF ");
    commitOffline(a, {dsf});
    // Only a path, with no file behind it; the test checks that the backend is handed exactly this
    // path.
    dsd->renderedFile = harness.folder / "rendered.wav";
    ASSERT_TRUE(play(dsf, a));
    ASSERT_EQ(dsd->renderings.size(), 1u);
    EXPECT_EQ(dsd->renderings[0].first.filename(), "d1.media");
    // The rendering ID joins the server ID and the track ID, here "s1" and "d1".
    EXPECT_EQ(dsd->renderings[0].second, "s1-d1");
    EXPECT_EQ(dsd->callsOnMain.load(), 0) << "rendering never runs on the main thread";
    EXPECT_EQ(harness.linesWith("[playback] track=d1 format=dsd route=pcm").size(), 1u);
    ASSERT_EQ(standard().loadedFiles.size(), 1u);
    EXPECT_EQ(standard().loadedFiles[0], dsd->renderedFile);

    // A copy that cannot be rendered fails the start where the user sees
    // it, with the cause in the log, whether played from the panel or
    // restored; the server is not asked to stream it instead.
    dsd->renderSucceeds = false;
    ASSERT_TRUE(play(dsf, a));
    EXPECT_EQ(vm->nowPlayingText(), "Playback failed");
    ASSERT_TRUE(vm->errorMessage());
    EXPECT_EQ(vm->errorMessage()->diagnosticCode, "playbackFailed");
    EXPECT_FALSE(vm->cellularPlaybackBlocked());
    // It ends as any failed track: the rendering that played before is no
    // longer what the engine shows as playing.
    EXPECT_EQ(vm->playback()->session().snapshot().state, PlaybackSession::State::failed);
    EXPECT_EQ(vm->playback()->session().snapshot().trackID, std::optional<std::string>("d1"));
    // Clearing and queueing the same track again leads to the second way of starting it, the
    // restore through the play button.
    vm->playback()->stopAndClear();
    vm->addToQueue({dsf});
    EXPECT_EQ(vm->nowPlayingText(), "1 tracks in queue");
    vm->togglePlayPause();
    ASSERT_TRUE(harness.drainUntil([&] { return vm->nowPlayingText() == "Playback failed"; }));
    // One successful rendering, one failed from the panel and one failed from the restore. Of
    // these, the two failures must each leave the log line checked below.
    EXPECT_EQ(dsd->renderings.size(), 3u);
    EXPECT_EQ(vm->errorMessage()->diagnosticCode, "playbackFailed");
    EXPECT_EQ(harness.linesWith("[playback] track=d1 format=dsd route=pcm state=failed reason=rendering failed").size(),
              2u);
    EXPECT_TRUE(harness.linesWith("action=replace").empty()) << "the server was asked instead";
    EXPECT_EQ(asked("stream.view"), 0u);
    // Still the single file from the first play: neither failed start handed the backend anything.
    EXPECT_EQ(standard().loadedFiles.size(), 1u);
}

TEST_F(ViewModelPlaybackActionTest, PlayAlbumNeedsLoadedDetailsAndStartsAtTheFirstShownTrack) {
    connect();
    const Album a = album("a");
    // The album was not selected, so no details are loaded. The play is refused and the queue
    // stays empty instead of starting with a partial list.
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->playSelectedAlbum(a, done); }));
    ASSERT_TRUE(vm->errorMessage());
    EXPECT_EQ(vm->errorMessage()->diagnosticCode, "detailsPending");
    EXPECT_EQ(vm->errorMessage()->message, "Wait for the album details to load before playing.");
    EXPECT_TRUE(vm->playback()->queue().canonicalTracks().empty());

    // A client without capabilities cannot stream; only an offline copy could play.
    harness.database->replaceAlbumTracks({track("t2", "a", 2), track("t1", "a", 1)}, "a", kServerID);
    // The selection is awaited, so the details are there when the play begins. The rows were
    // stored as t2, t1 but are shown by track number, which makes t1 the first.
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->selectAlbum(a, done); }));
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->playSelectedAlbum(a, done); }));
    EXPECT_EQ(session().trackID, "t1") << "the first shown track, the index's order";
}

// Runs without a server or a copy, as queueing needs neither. An empty list is accepted and gets
// its own text instead of a count of zero.
TEST_F(ViewModelPlaybackActionTest, AddingToTheQueueSaysHowManyTracksItHolds) {
    vm->addToQueue({});
    EXPECT_EQ(vm->nowPlayingText(), "Queue is empty");
    vm->addToQueue({track("t1", "a", 1), track("t2", "a", 2), track("t3", "a", 3)});
    EXPECT_EQ(vm->nowPlayingText(), "3 tracks in queue");
    // The index already points at the first track although nothing plays, so a later press of Play
    // has a track to start with.
    EXPECT_EQ(vm->playback()->queue().currentIndex(), 0);
    EXPECT_FALSE(session().trackID) << "adding does not start playback";
}

TEST_F(ViewModelPlaybackActionTest, TheQueueRestoreSeeksOnlyPastFiveSeconds) {
    connect();
    const Album a = album("a");
    seed({a});
    const Track t = track("t1", "a");
    commitOffline(a, {t});
    // The window's play button and the desktop's Play restore alike.
    for (const bool desktop : {false, true}) {
        // The first value lies exactly on the limit and must not seek; the second lies just past
        // it and must.
        for (const double saved : {5.0, 5.5}) {
            SCOPED_TRACE(std::string(desktop ? "desktop " : "window ") + std::to_string(saved));
            const std::string resume = R"({"t1":)" + std::to_string(saved) + "}";
            harness.settings->set(PlaybackSession::kResumeKey,
                                  std::vector<std::uint8_t>(resume.begin(), resume.end()));
            // Ends the previous round's playback, so that the play command restores the queue
            // instead of pausing a running track.
            vm->playback()->stopAndClear();
            vm->addToQueue({t});
            // Positions from an earlier round would otherwise be found by the search below and
            // pass for a seek of this one.
            standard().preparedAt.clear();
            scrobbles.clear();
            if (desktop) {
                EXPECT_TRUE(harness.nowPlaying->send(RemoteCommand::play));
            } else {
                vm->togglePlayPause();
            }
            // Neither way of starting takes a callback here, so the scrobble, emptied above, marks
            // the moment this round's track plays.
            ASSERT_TRUE(harness.drainUntil([&] { return !scrobbles.empty(); }));
            // Comparing for equality is sound because 5.5 is exact in binary and survives the trip
            // through the JSON text 5.500000.
            const bool sought = std::find(standard().preparedAt.begin(), standard().preparedAt.end(), 5.5) !=
                                standard().preparedAt.end();
            EXPECT_EQ(sought, saved > 5);
            EXPECT_EQ(vm->nowPlayingText(), "Song t1 \u00B7 Artist a \u00B7 Offline");
        }
    }
    // Two ways of starting times two saved positions gives four restores.
    EXPECT_EQ(harness.linesWith("track=t1 source=offline-committed reason=queue-restore").size(), 4u);
    EXPECT_EQ(historyRows(), 0) << "a restore records nothing";
}

// Neither connect nor commitOffline is called, so the restore finds no source. It must end in a
// visible error, and the log has to name both missing sources.
TEST_F(ViewModelPlaybackActionTest, TheQueueRestoreWithoutCopyOrServerRefuses) {
    vm->addToQueue({track("t1", "a")});
    vm->togglePlayPause();
    ASSERT_TRUE(harness.drainUntil([&] { return vm->errorMessage().has_value(); }));
    EXPECT_EQ(vm->errorMessage()->diagnosticCode, "notConnected");
    EXPECT_EQ(harness.linesWith("track=t1 source=unavailable reason=not-downloaded-and-no-server").size(), 1u);
}

}  // namespace
}  // namespace nadrel::testing

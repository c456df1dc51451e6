// Downloaded DSD copies on every way a track starts, with real DSF files
// and real renderings: a copy that cannot be rendered fails where the user
// sees it, whichever step started it, and a slow rendering never takes over
// from what the user chose after it.
#include "tests/Nadrel/ViewModel/ViewModelPlayTestSupport.hpp"

#include "Nadrel/ViewModel/DirectOutputDSDSourceFactory.hpp"
#include "tests/Nadrel/DirectOutput/DSDSourceTestSupport.hpp"

#include <condition_variable>

namespace nadrel::testing {
namespace {

using State = PlaybackSession::State;

/// Direct Output's own DSD pieces, with renderings that can be held at their
/// start until the test lets them go on (a long file's rendering, on cue).
class HeldRenderings final : public DSDSourceFactory {
public:
    HeldRenderings(MainExecutor& main, std::filesystem::path cache) : real_(main, std::move(cache)) {}

    // Counts the call, then blocks the calling thread while held_ is set, so it must run on a
    // thread other than the one the test drains. The count rises before the wait, which lets a
    // test see that a rendering has begun while it is still held.
    std::filesystem::path renderedWAV(const std::filesystem::path& dsdFile, const std::string& renderingID) override {
        {
            // A unique_lock, because the wait gives the mutex up while it sleeps. That lets a
            // second rendering enter and raise started_ to 2 while the first is still held.
            std::unique_lock lock(mutex_);
            ++started_;
            // Bounded, so a failing test ends instead of hanging.
            released_.wait_for(lock, std::chrono::seconds(60), [&] { return !held_; });
        }
        // The lock has gone out of scope by now, so a long rendering blocks neither started() nor
        // another rendering.
        return real_.renderedWAV(dsdFile, renderingID);
    }
    std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> openRemoteRange(const std::string& url,
                                                                         const CustomHTTPHeaders& headers) override {
        return real_.openRemoteRange(url, headers);
    }
    std::shared_ptr<PCMSource> makeDSDSource(std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> bytes,
                                             const sorvan::SVCoreAudioDeviceCapability& capability,
                                             const SourceFormatFacts& declared,
                                             const sorvan::SVCorePCMSourceTransport& transport) override {
        return real_.makeDSDSource(std::move(bytes), capability, declared, transport);
    }

    // Call this before the play that is to be held; a rendering already past its wait is not
    // stopped.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // Wakes all waiters, since two renderings can be held at once; each checks held_ again
        // under the mutex.
        released_.notify_all();
    }
    // Counts calls that arrived, not renderings that finished, and includes calls that were not
    // held.
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    const std::filesystem::path& cacheFolder() const { return real_.cacheFolder(); }

private:
    DirectOutputDSDSourceFactory real_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    int started_ = 0;
};

class ViewModelDSDCopyFixture : public ViewModelPlayFixture {
protected:
    // The base SetUp comes first because the lines after it use vm. The factory and the fetch
    // session are in place before connect(), so they are ready for whatever the connection starts.
    void SetUp() override {
        ViewModelPlayFixture::SetUp();
        vm->setDSDSourceFactory(renderings);
        // Streams reach the loopback server, so a stream the program asked
        // for is one the server saw.
        standard().fetchSession = harness.httpSession;
        connect();
    }
    void TearDown() override {
        // If an assertion ended the test while a rendering was held, this lets it go on now
        // instead of after its 60 second bound.
        renderings->release();
        ViewModelPlayFixture::TearDown();
    }

    FakeBackend& standard() { return *harness.standardBackend; }
    const PlaybackSession::Snapshot& session() { return vm->playback()->session().snapshot(); }
    // True means that the play called done, not that the track is heard: a play whose copy cannot
    // be rendered ends this way too, with the session failed.
    bool play(const Track& start, const Album& value) {
        return harness.runToEnd([&](auto done) { vm->playAlbum(start, value, done); });
    }
    static Track dsf(const std::string& id, const std::string& albumID, std::int64_t number) {
        return track(id, albumID, number, "dsf");
    }
    /// A downloaded DSF file of a tenth of a second at DSD64.
    static void writeDSF(const std::filesystem::path& file) { writeDSDFixture(file, 2'822'400, 0.1); }
    /// A DSF download whose first chunk is no longer "DSD ". It keeps the
    /// size its manifest records, so the store still answers it as the copy.
    static void damageDSF(const std::filesystem::path& file) {
        // Opening with both in and out keeps the file's contents; out alone would cut it to
        // nothing and change its size. The four zero bytes then replace just the start.
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.write("\0\0\0\0", 4);
    }
    /// Commits `value` as downloaded: its DSD tracks as real DSF files (the
    /// `damaged` one damaged), the others as small bodies.
    std::filesystem::path commitCopies(const Album& value, const std::vector<Track>& tracks,
                                       const std::optional<std::string>& damaged = std::nullopt) {
        const auto staging = offlineStore->beginStaging(value.id, value.serverID);
        std::map<std::string, std::string> names;
        for (const auto& t : tracks) {
            const auto file = staging / (t.id + ".media");
            if (t.sourceFormat && t.sourceFormat->codec == "dsf") {
                writeDSF(file);
                // An empty optional equals no id, so without a damaged argument each copy stays
                // whole.
                if (damaged == t.id) damageDSF(file);
            } else {
                files::writeAtomically(file, "media of " + t.id);
            }
            names[t.id] = t.id + ".media";
        }
        // The store is taken through staging, verifying and commit in that order, with the files
        // written before the state changes. The names passed to commit are relative to the staging
        // folder.
        offlineStore->setState(value.id, value.serverID, OfflineDownloadStore::State::verifying);
        offlineStore->commit(value.id, value.serverID, names, value, tracks, std::nullopt);
        return *offlineStore->directory(value.id, value.serverID, "available");
    }
    /// Why the real renderer refuses `file`.
    std::string renderingCause(const std::filesystem::path& file) {
        // The probe has a cache folder of its own, so it neither finds a rendering made by the
        // test nor adds one to cachedRenderings().
        DirectOutputDSDSourceFactory probe(harness.main, harness.folder / "probe-cache");
        try {
            probe.renderedWAV(file, "probe");
        } catch (const std::exception& e) {
            return e.what();
        }
        ADD_FAILURE() << file << " renders";
        return {};
    }
    /// The renderings the cache holds.
    std::vector<std::filesystem::path> cachedRenderings() const {
        std::vector<std::filesystem::path> files;
        // The folder may not exist before the first rendering, and the iterator below would throw
        // on it.
        if (!std::filesystem::exists(renderings->cacheFolder())) return files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(renderings->cacheFolder()))
            if (entry.is_regular_file() && entry.file_size() > DSDPCMRenderer::kHeaderBytes)
                files.push_back(entry.path());
        return files;
    }

    // The base class is built before this initialiser runs, so harness is ready here, and the
    // factory is ready for SetUp.
    std::shared_ptr<HeldRenderings> renderings =
        std::make_shared<HeldRenderings>(harness.main, harness.folder / "RenderCache");
};

// --- a copy that cannot be rendered, on the queue's own steps ------------------

enum class QueueStep { next, previous, automaticAdvance, wake, playAfterTheFailure };

// The name becomes the end of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct QueueStepRow {
    const char* name;
    QueueStep step;
};

class ViewModelDSDQueueStepTest : public ViewModelDSDCopyFixture,
                                  public ::testing::WithParamInterface<QueueStepRow> {};

// Puts the damaged copy in the middle of three tracks, so that next and automatic advance from the
// first and previous from the last all land on it. The first switch brings the session to its
// starting state, the second takes the step under test, and the checks after it are the same for
// all rows.
TEST_P(ViewModelDSDQueueStepTest, AnUnrenderableCopyFailsInSightWithItsCauseAndIsNeverStreamed) {
    const Album a = album("al-7f3c", kServerID, "Kind of Blue");
    seed({a});
    const std::vector tracks{track("3f1c9a2e-5b7d-4e08-9c61-2d4a8b7e0f13", a.id, 1),
                             dsf("8b2e4d6f-1a3c-4f5e-b7d9-0c2e4a6b8d1f", a.id, 2),
                             track("c4d6e8f0-2b4d-4f6a-8c0e-1a3b5c7d9e2f", a.id, 3)};
    const Track& damaged = tracks[1];
    harness.database->replaceAlbumTracks(tracks, a.id, kServerID);
    // The wake row must play the track once before it sleeps, so its copy is committed whole and
    // damaged later.
    const bool damagedAtCommit = GetParam().step != QueueStep::wake;
    const auto folder =
        commitCopies(a, tracks, damagedAtCommit ? std::optional<std::string>(damaged.id) : std::nullopt);
    const auto dsdFile = folder / (damaged.id + ".media");
    const std::string failedLine = "[playback] track=" + damaged.id + " format=dsd route=pcm state=failed reason=";

    auto& playback = *vm->playback();
    switch (GetParam().step) {
        case QueueStep::next:
        case QueueStep::automaticAdvance:
            ASSERT_TRUE(play(tracks[0], a));
            break;
        case QueueStep::previous:
            ASSERT_TRUE(play(tracks[2], a));
            break;
        case QueueStep::wake:
            // It played from its rendering before the computer slept; by the
            // wake both the rendering and the download are damaged.
            ASSERT_TRUE(play(damaged, a));
            ASSERT_EQ(standard().loadedFiles.size(), 1u);
            // A kept rendering can be played without reading the download, so with it left in
            // place the damage might go unnoticed.
            std::filesystem::remove(standard().loadedFiles[0]);
            damageDSF(dsdFile);
            break;
        case QueueStep::playAfterTheFailure:
            ASSERT_TRUE(play(damaged, a));
            ASSERT_EQ(harness.linesWith(failedLine).size(), 1u);
            break;
    }
    const State before = GetParam().step == QueueStep::playAfterTheFailure ? State::failed : State::playing;
    ASSERT_TRUE(harness.drainUntil([&] { return session().state == before; }));
    // Asked after the switch, because in the wake row the file is damaged only there; before that
    // the probe would render it and report a failure.
    const std::string cause = renderingCause(dsdFile);
    // Counts are compared with their values before the step. In the PlayAfterTheFailure row this
    // is 1 already, so the step must bring it to 2.
    const auto failuresBefore = harness.linesWith(failedLine).size();
    const std::string committedLine = "track=" + damaged.id + " source=offline-committed";
    const auto committedBefore = harness.linesWith(committedLine).size();
    // Clears the message of an earlier failure, so the one awaited below can come only from this
    // step.
    vm->dismissError();

    switch (GetParam().step) {
        case QueueStep::next: playback.next(client()); break;
        case QueueStep::previous: playback.previous(client()); break;
        case QueueStep::automaticAdvance: standard().onPlaybackEnded(); break;
        case QueueStep::wake:
            ASSERT_EQ(session().state, State::playing);
            playback.handleWillSleep();
            playback.handleDidWake();
            break;
        case QueueStep::playAfterTheFailure: vm->togglePlayPause(); break;
    }
    // Waits for both the log line and the message, so the checks do not depend on which comes
    // first.
    ASSERT_TRUE(harness.drainUntil([&] {
        return harness.linesWith(failedLine).size() == failuresBefore + 1 && vm->errorMessage().has_value();
    })) << "the step did not fail";
    // Runs what is still queued, so that a late load or stream request would show in the checks
    // below.
    harness.main.drain();

    EXPECT_EQ(session().state, State::failed);
    EXPECT_EQ(session().trackID, damaged.id);
    EXPECT_EQ(session().message, cause) << "the rendering's own cause";
    // The cause must follow "reason=" directly, and an earlier failure counted in failuresBefore
    // must have given the same one.
    EXPECT_EQ(harness.linesWith(failedLine + cause).size(), failuresBefore + 1);
    EXPECT_EQ(vm->nowPlayingText(), "Playback failed");
    EXPECT_EQ(vm->errorMessage()->diagnosticCode, "playbackFailed");
    EXPECT_EQ(harness.nowPlaying->playbackState(), NowPlayingPlaybackState::paused);
    EXPECT_EQ(playback.queue().currentTrack()->id, damaged.id) << "the queue stays on the failed track";
    EXPECT_TRUE(standard().loadedURLs.empty());
    EXPECT_EQ(asked("stream.view"), 0u) << "the server was asked to stream the copy";
    EXPECT_EQ(harness.linesWith(committedLine).size(), committedBefore) << "the damaged copy was played";
}

// The last argument names each case after its row, so the wake case ends in "/Wake" instead of an
// index.
INSTANTIATE_TEST_SUITE_P(QueueSteps, ViewModelDSDQueueStepTest,
                         ::testing::Values(QueueStepRow{"Next", QueueStep::next},
                                           QueueStepRow{"Previous", QueueStep::previous},
                                           QueueStepRow{"AutomaticAdvance", QueueStep::automaticAdvance},
                                           QueueStepRow{"Wake", QueueStep::wake},
                                           QueueStepRow{"PlayAfterTheFailure", QueueStep::playAfterTheFailure}),
                         [](const ::testing::TestParamInfo<QueueStepRow>& row) { return std::string(row.param.name); });

// --- a slow rendering and the user's next choice --------------------------------

using ViewModelDSDSlowRenderingTest = ViewModelDSDCopyFixture;

TEST_F(ViewModelDSDSlowRenderingTest, ARenderingOvertakenByANewerPlayIsKeptAndNotPlayed) {
    const Album downloaded = album("al-51d0", kServerID, "Quiet Hours");
    const Album streamed = album("al-9b22", kServerID, "Night Train");
    seed({downloaded, streamed});
    const Track slow = dsf("5e7a9c1e-3d5f-4a7b-9d1f-2e4a6c8e0b3d", downloaded.id, 1);
    const Track other = track("9a1c3e5a-7b9d-4c1e-a3f5-6b8d0f2a4c6e", streamed.id, 1);
    harness.database->replaceAlbumTracks({slow}, downloaded.id, kServerID);
    harness.database->replaceAlbumTracks({other}, streamed.id, kServerID);
    // Only the slow track's album is committed. The other track is streamed, so it needs no
    // rendering and can start while renderings are held.
    commitCopies(downloaded, {slow});

    renderings->hold();
    bool slowEnded = false;
    // Started without play(), which would wait for a done that cannot come until the rendering is
    // released.
    vm->playAlbum(slow, downloaded, [&] { slowEnded = true; });
    // The newer play must come after the rendering has begun; otherwise the test would not show a
    // rendering being overtaken.
    ASSERT_TRUE(harness.drainUntil([&] { return renderings->started() == 1; }));
    ASSERT_TRUE(play(other, streamed));
    ASSERT_EQ(session().state, State::playing);
    ASSERT_EQ(standard().loadedURLs.size(), 1u);

    renderings->release();
    // The overtaken play must still call its done, though its track is not played.
    ASSERT_TRUE(harness.drainUntil([&] { return slowEnded; }));
    harness.main.drain();
    EXPECT_EQ(session().state, State::playing);
    EXPECT_EQ(session().trackID, other.id) << "the older choice took over";
    EXPECT_EQ(vm->playback()->queue().currentTrack()->id, other.id);
    EXPECT_TRUE(standard().loadedFiles.empty());
    EXPECT_EQ(vm->nowPlayingText(), "Song " + other.id + " \u00B7 Artist al-9b22");
    EXPECT_EQ(harness.linesWith("[playback] track=" + slow.id + " state=superseded-during-resolve").size(), 1u);

    // The rendering was kept: playing the track later uses it as it is.
    const auto kept = cachedRenderings();
    ASSERT_EQ(kept.size(), 1u);
    // The same path and an unchanged write time after the second play show that the file was
    // reused, not written anew.
    const auto written = std::filesystem::last_write_time(kept[0]);
    ASSERT_TRUE(play(slow, downloaded));
    ASSERT_TRUE(harness.drainUntil([&] { return session().state == State::playing; }));
    EXPECT_EQ(session().trackID, slow.id);
    ASSERT_EQ(standard().loadedFiles.size(), 1u);
    EXPECT_EQ(standard().loadedFiles[0], kept[0]);
    EXPECT_EQ(std::filesystem::last_write_time(kept[0]), written) << "rendered again";
    EXPECT_EQ(cachedRenderings().size(), 1u);
}

// Of two downloaded DSD tracks played one after the other, the later
// pressed plays, whichever rendering ends first.
TEST_F(ViewModelDSDSlowRenderingTest, TheLaterPressedOfTwoRenderingsPlays) {
    const Album a = album("al-3e8a", kServerID, "Two Takes");
    seed({a});
    const std::vector tracks{dsf("2d4f6a8c-0e2a-4c6e-8a0c-3e5a7c9e1b5f", a.id, 1),
                             dsf("7c9e1a3c-5e7a-4e9c-b1d3-4f6a8c0e2d7b", a.id, 2)};
    harness.database->replaceAlbumTracks(tracks, a.id, kServerID);
    commitCopies(a, tracks);

    renderings->hold();
    int ended = 0;
    vm->playAlbum(tracks[0], a, [&] { ++ended; });
    ASSERT_TRUE(harness.drainUntil([&] { return renderings->started() == 1; }));
    vm->playAlbum(tracks[1], a, [&] { ++ended; });
    // Both renderings are now held together. Once released they may finish in either order, so the
    // checks below look only at the outcome.
    ASSERT_TRUE(harness.drainUntil([&] { return renderings->started() == 2; }));
    renderings->release();
    ASSERT_TRUE(harness.drainUntil([&] { return ended == 2 && session().state == State::playing; }));
    harness.main.drain();

    EXPECT_EQ(session().trackID, tracks[1].id);
    // One loaded file for two finished renderings: the earlier one was made and cached but did not
    // reach the backend.
    EXPECT_EQ(standard().loadedFiles.size(), 1u) << "the earlier press played too";
    EXPECT_EQ(harness.linesWith("[playback] track=" + tracks[0].id + " state=superseded-during-resolve").size(), 1u);
    EXPECT_EQ(cachedRenderings().size(), 2u) << "both renderings are kept";
    EXPECT_EQ(asked("stream.view"), 0u);
}

}  // namespace
}  // namespace nadrel::testing

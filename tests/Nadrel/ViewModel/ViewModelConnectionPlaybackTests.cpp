// Playback follows the connection the user has now: Play after a "connect
// first" failure plays once the user connected, and once the server is
// forgotten nothing asks it again, on the loopback server itself.
#include "tests/Nadrel/ViewModel/ViewModelPlayTestSupport.hpp"

namespace nadrel::testing {
namespace {

using State = PlaybackSession::State;

class ViewModelConnectionPlaybackTest : public ViewModelPlayFixture {
protected:
    void SetUp() override {
        ViewModelPlayFixture::SetUp();
        // The backend reads what it loads from the server, as the real one does.
        harness.standardBackend->fetchSession = harness.httpSession;
    }
    bool play(const Track& start, const Album& value) {
        return harness.runToEnd([&](auto done) { vm->playAlbum(start, value, done); });
    }
    bool next() {
        return harness.runToEnd([&](auto done) { vm->playback()->next(vm->client(), done); });
    }
    bool previous() {
        return harness.runToEnd([&](auto done) { vm->playback()->previous(vm->client(), done); });
    }
    const PlaybackSession::Snapshot& session() { return vm->playback()->session().snapshot(); }
    /// The stream requests the server received, by track.
    std::vector<std::string> streamedIDs() const {
        std::vector<std::string> ids;
        for (const auto& request : server.requests())
            if (FakeSubsonicServer::endpointOf(request) == "stream.view") ids.push_back(request.query().at("id"));
        return ids;
    }
    bool failedForWantOfAConnection(const std::string& trackID) {
        return harness.drainUntil([&] {
            return session().trackID == trackID && session().state == State::failed && vm->errorMessage() &&
                   vm->errorMessage()->diagnosticCode == "notConnected";
        });
    }

    const Album albumA = album("8b0c3c2e-54d1-4f0e-9a57-2f1d6c0e7a11");
    const std::vector<Track> tracks{track("2f4e61d0-1a7b-4c3e-9d52-6b0e8f7a1c01", albumA.id, 1),
                                    track("2f4e61d0-1a7b-4c3e-9d52-6b0e8f7a1c02", albumA.id, 2),
                                    track("2f4e61d0-1a7b-4c3e-9d52-6b0e8f7a1c03", albumA.id, 3)};
};

TEST_F(ViewModelConnectionPlaybackTest, PlayAfterAConnectFirstFailurePlaysWithTheConnectionMadeSince) {
    seed({albumA});
    harness.database->replaceAlbumTracks(tracks, albumA.id, kServerID);
    commitOffline(albumA, {tracks[0]});
    // Without a server the downloaded first track plays; the next one has no
    // copy and fails for want of a connection.
    ASSERT_TRUE(play(tracks[0], albumA));
    ASSERT_TRUE(harness.drainUntil([&] { return session().state == State::playing; }));
    ASSERT_TRUE(next());
    ASSERT_TRUE(failedForWantOfAConnection(tracks[1].id));
    EXPECT_TRUE(streamedIDs().empty());

    connect();
    vm->togglePlayPause();
    ASSERT_TRUE(harness.drainUntil([&] { return session().state == State::playing; }))
        << "Play after connecting failed again: " << session().message.value_or("");
    EXPECT_EQ(session().trackID, tracks[1].id);
    EXPECT_EQ(streamedIDs(), std::vector<std::string>{tracks[1].id});
}

TEST_F(ViewModelConnectionPlaybackTest, AForgottenServerIsNeverAskedAgainAndPlayAndSkipsAskToConnect) {
    for (const bool failedBefore : {false, true}) {
        SCOPED_TRACE(failedBefore ? "the track had failed" : "the track was streaming");
        connect();
        seed({albumA});
        harness.database->replaceAlbumTracks(tracks, albumA.id, kServerID);
        if (failedBefore) harness.standardBackend->scriptedFailures.push_back(
            std::make_exception_ptr(std::runtime_error("The decoder gave up.")));
        ASSERT_TRUE(play(tracks[1], albumA));
        ASSERT_TRUE(harness.drainUntil([&] {
            return session().trackID == tracks[1].id &&
                   session().state == (failedBefore ? State::failed : State::playing);
        }));
        if (!failedBefore) harness.standardBackend->onTimeUpdate(41.5);
        const auto stops = harness.standardBackend->count("stop");

        ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->disconnect(done); }));
        const auto asked = server.requests().size();
        if (!failedBefore) {
            // The stream stopped where it was; the track waits there.
            EXPECT_EQ(harness.standardBackend->count("stop"), stops + 1);
            EXPECT_EQ(session().state, State::paused);
            EXPECT_EQ(session().mediaPosition, 41.5);
            EXPECT_EQ(harness.nowPlaying->playbackState(), NowPlayingPlaybackState::paused);
        }

        // Play, Play again after that failure, Next and Previous: each asks
        // to connect, none reaches the server.
        const auto asksToConnect = [&](const std::function<void()>& action, const std::string& trackID) {
            vm->dismissError();
            action();
            return failedForWantOfAConnection(trackID);
        };
        EXPECT_TRUE(asksToConnect([&] { vm->togglePlayPause(); }, tracks[1].id));
        EXPECT_TRUE(asksToConnect([&] { vm->togglePlayPause(); }, tracks[1].id));
        EXPECT_TRUE(asksToConnect([&] { ASSERT_TRUE(next()); }, tracks[2].id));
        EXPECT_TRUE(asksToConnect([&] { ASSERT_TRUE(previous()); }, tracks[1].id));
        // The desktop's media keys have no client to skip with.
        EXPECT_TRUE(harness.nowPlaying->send(RemoteCommand::nextTrack));
        harness.main.drain();
        EXPECT_EQ(session().trackID, tracks[1].id);
        EXPECT_FALSE(vm->playback()->activeClient());
        EXPECT_FALSE(vm->playback()->configuredPublicClient());
        EXPECT_EQ(server.requests().size(), asked) << "a request reached the forgotten server";
    }
}

}  // namespace
}  // namespace nadrel::testing

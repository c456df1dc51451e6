#include "tests/Nadrel/ViewModel/ViewModelPlayTestSupport.hpp"

#include "tests/Support/FakeOutputDeviceSystem.hpp"

namespace nadrel::testing {
namespace {

class ViewModelPlaybackHooksTest : public ViewModelPlayFixture {
protected:
    OfflineFileAnswer offlineAnswer(const Track& t) {
        std::optional<OfflineFileAnswer> answer;
        vm->playback()->resolveOfflineFile(t, [&](OfflineFileAnswer found) { answer = std::move(found); });
        EXPECT_TRUE(harness.drainUntil([&] { return answer.has_value(); }));
        return answer ? *answer : OfflineFileAnswer{};
    }
    std::optional<std::filesystem::path> offlineFile(const Track& t) {
        const auto answer = offlineAnswer(t);
        EXPECT_FALSE(answer.failure) << *answer.failure;
        return answer.file;
    }
    std::shared_ptr<PCMSource> exclusiveSource(const Track& t) {
        bool answered = false;
        std::shared_ptr<PCMSource> source;
        vm->playback()->resolveExclusiveSource(t, [&](std::shared_ptr<PCMSource> s) {
            answered = true;
            source = std::move(s);
        });
        EXPECT_TRUE(harness.drainUntil([&] { return answered; }));
        return source;
    }
};

TEST_F(ViewModelPlaybackHooksTest, OfflineFilesFollowTheStrictAlbumRule) {
    connect();
    const Album mine = album("a");
    seed({mine});
    const Track t = track("t1", "a");
    const Track dsf = track("d1", "a", 2, "dsf");
    commitOffline(mine, {t, dsf});
    const auto file = offlineFile(t);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename(), "t1.media");

    // Another server's committed album of the same id answers nothing.
    const Album theirs = album("b", "s2");
    commitOffline(theirs, {track("t2", "b")});
    EXPECT_FALSE(offlineFile(track("t2", "b")));
    // Nor does an album that is not published.
    commitOffline(album("c"), {track("t3", "c")});
    EXPECT_FALSE(offlineFile(track("t3", "c")));

    // A DSD copy answers its rendering; a failed rendering answers the copy
    // unplayable with the rendering's cause, and the log says why.
    dsd->renderedFile = harness.folder / "d1.wav";
    EXPECT_EQ(offlineFile(dsf), dsd->renderedFile);
    EXPECT_EQ(harness.linesWith("track=d1 format=dsd route=pcm").size(), 1u);
    dsd->renderSucceeds = false;
    const auto unplayable = offlineAnswer(dsf);
    EXPECT_FALSE(unplayable.file);
    EXPECT_EQ(unplayable.failure, std::optional<std::string>("rendering failed"));
    EXPECT_EQ(harness.linesWith("track=d1 format=dsd route=pcm state=failed reason=rendering failed").size(), 1u);
    EXPECT_EQ(dsd->callsOnMain.load(), 0);
}

TEST_F(ViewModelPlaybackHooksTest, ExclusiveSourcesAreOnlyForDSDTracksOfTheActiveServer) {
    connect();
    const Album a = album("a");
    seed({a});
    commitOffline(a, {track("f1", "a"), track("d1", "a", 2, "dff")});
    EXPECT_FALSE(exclusiveSource(track("f1", "a"))) << "FLAC gets none";
    EXPECT_FALSE(exclusiveSource(track("d1", "b", 1, "dff"))) << "an album not published";
    EXPECT_TRUE(dsd->sources.empty());

    audio::FakeOutputDeviceSystem devices;
    audio::FakeOutputDevice device;
    device.id = 3;
    device.nominalRate = 96000;
    device.rateRanges = std::vector<audio::SampleRateRange>{{96000, 96000}, {192000, 192000}};
    devices.addDevice(device);
    devices.setDefaultOutputDevice(3);
    vm->setOutputDeviceSystem(&devices);

    Track local = track("d1", "a", 2, " .DFF ");
    local.sourceFormat->sampleRate = 2822400;
    local.sourceFormat->channels = 2;
    ASSERT_TRUE(exclusiveSource(local));
    ASSERT_EQ(dsd->sources.size(), 1u);
    const auto& call = dsd->sources[0];
    EXPECT_EQ(call.transport, sorvan::SVCorePCMSourceTransport::localFile);
    EXPECT_EQ(call.byteLength, std::string("media of d1").size()) << "the DSD file itself is read";
    EXPECT_EQ(call.capability.advertisedSampleRates, (std::vector<double>{96000, 192000}));
    EXPECT_EQ(call.capability.observedSampleRate, 96000.0);
    EXPECT_EQ(call.declared.sampleRate, 2822400.0);
    EXPECT_EQ(call.declared.codec, " .DFF ");
    EXPECT_TRUE(dsd->renderings.empty()) << "no rendering on the exclusive path";
    vm->setOutputDeviceSystem(nullptr);
}

TEST_F(ViewModelPlaybackHooksTest, RemoteDSDGoesThroughTheRangeSourceWithTheCustomHeaders) {
    auto withHeaders = client();
    withHeaders.customHeaders = CustomHTTPHeaders::unchecked({{"X-Proxy-Token", "abc"}});
    connect(std::nullopt, withHeaders);
    seed({album("a")});
    const Track remote = track("r1", "a", 1, "dsf");

    ASSERT_TRUE(exclusiveSource(remote));
    ASSERT_EQ(dsd->remoteURLs.size(), 1u);
    EXPECT_NE(dsd->remoteURLs[0].find("/rest/stream.view?"), std::string::npos);
    EXPECT_NE(dsd->remoteURLs[0].find("format=raw"), std::string::npos);
    EXPECT_NE(dsd->remoteURLs[0].find("id=r1"), std::string::npos);
    EXPECT_EQ(dsd->remoteHeaders[0].values().at("X-Proxy-Token"), "abc");
    ASSERT_EQ(dsd->sources.size(), 1u);
    EXPECT_EQ(dsd->sources[0].transport, sorvan::SVCorePCMSourceTransport::remoteRange);
    EXPECT_EQ(dsd->sources[0].capability, sorvan::SVCoreAudioDeviceCapability::unknown())
        << "no default output device";
    EXPECT_EQ(dsd->callsOnMain.load(), 0) << "the range probe never runs on the main thread";

    // A probe that fails, or a header that does not decode, gives none; the
    // range source is closed again.
    dsd->probeSucceeds = false;
    EXPECT_FALSE(exclusiveSource(remote));
    dsd->probeSucceeds = true;
    dsd->headerReadable = false;
    EXPECT_FALSE(exclusiveSource(remote));
    EXPECT_TRUE(dsd->lastRemote->closed);
    for (const char* cause : {"probe answered 200", "corrupt DSD header"}) {
        SCOPED_TRACE(cause);
        EXPECT_EQ(harness.linesWith(std::string("track=r1 format=dsd route=exclusive state=failed reason=") + cause).size(),
                  1u);
    }
}

TEST_F(ViewModelPlaybackHooksTest, RemoteDSDNeedsAnHTTPClient) {
    seed({album("a")});
    const Track remote = track("r1", "a", 1, "dsd");
    EXPECT_FALSE(exclusiveSource(remote)) << "no active server";
    connect(std::nullopt, client("ftp://127.0.0.1:1"));
    EXPECT_FALSE(exclusiveSource(remote)) << "not http(s)";
    EXPECT_TRUE(dsd->remoteURLs.empty());
}

TEST_F(ViewModelPlaybackHooksTest, TheDefaultFactoryRefusesSoTheEngineUsesItsOwnPaths) {
    connect();
    const Album a = album("a");
    seed({a});
    const Track dsf = track("d1", "a", 1, "dsf");
    commitOffline(a, {dsf});
    vm->setDSDSourceFactory(nullptr);
    EXPECT_FALSE(exclusiveSource(dsf));
    // The copy is there but nothing can render it: it fails with that
    // cause rather than turning into a stream.
    const auto answer = offlineAnswer(dsf);
    EXPECT_FALSE(answer.file);
    EXPECT_EQ(answer.failure, "DSD playback through DSDPCMRenderer is not available in this build.");
}

TEST_F(ViewModelPlaybackHooksTest, PlaybackStartedPublishesTheStartOfAPublishedAlbumOnly) {
    const Album a = album("a");
    seed({a});
    vm->playbackStarted(track("t1", "zz"), DeliveryKind::direct);
    EXPECT_EQ(vm->nowPlayingText(), "Nothing playing");
    EXPECT_FALSE(vm->playbackDeliveryKind());
    EXPECT_TRUE(scrobbles.empty());

    vm->playbackStarted(track("t1", "a"), DeliveryKind::offline);
    EXPECT_EQ(vm->nowPlayingText(), "Song t1 \u00B7 Artist a \u00B7 Offline");
    EXPECT_EQ(vm->playbackDeliveryKind(), DeliveryKind::offline);
    EXPECT_FALSE(vm->playbackRoute()) << "no client, no route";
    ASSERT_EQ(scrobbles.size(), 1u);
    harness.main.drain();
    ASSERT_EQ(covers.size(), 1u);
    EXPECT_EQ(covers[0].first.id, "a");
    EXPECT_EQ(covers[0].second, 1024);

    connect();
    vm->playbackStarted(track("t2", "a"), DeliveryKind::transcoded);
    EXPECT_EQ(vm->nowPlayingText(), "Song t2 \u00B7 Artist a");
    EXPECT_EQ(vm->playbackRoute(), NavidromeRoute::lan);
    connect(client());
    vm->playbackStarted(track("t2", "a"), DeliveryKind::direct);
    EXPECT_EQ(vm->playbackRoute(), NavidromeRoute::public_) << "the public client is the installed one";
    connect(client("http://127.0.0.2:9"));
    vm->playbackStarted(track("t2", "a"), DeliveryKind::direct);
    EXPECT_EQ(vm->playbackRoute(), NavidromeRoute::lan);
}

}  // namespace
}  // namespace nadrel::testing

// DSF and DFF files read through every source the program opens them with:
// a download stored as "<track id>.media", a file without an extension, HTTP
// byte ranges from a web server, and a server stream played on Direct Output
// through the view model into ALSA's file PCM. Every one gives what decoding
// the file's own bytes gives: the container is known by its content.
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"

#include "Nadrel/DirectOutput/ExclusivePCMBackend.hpp"
#include "Nadrel/DirectOutput/PCMSampleConverter.hpp"
#include "Nadrel/Playback/Gst/GstPlaybackBackend.hpp"
#include "Nadrel/ViewModel/DirectOutputDSDSourceFactory.hpp"
#include "Platform/Audio/AlsaPcm.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecodeOptions.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"
#include "SorvanCore/DSD/SVCoreDSDPCMDecoder.hpp"
#include "SorvanCore/DSD/SVCoreFileByteSource.hpp"
#include "tests/Nadrel/DirectOutput/AlsaCaptureSupport.hpp"
#include "tests/Nadrel/DirectOutput/DSDSourceTestSupport.hpp"
#include "tests/Nadrel/DirectOutput/ExclusiveTestSupport.hpp"
#include "tests/SorvanCore/DSD/MemoryByteSource.hpp"
#include "tests/Support/NginxServer.hpp"
#include "tests/Support/SkipOrFail.hpp"

#include <algorithm>
#include <cstring>

namespace nadrel::testing {
namespace {

constexpr std::int64_t kDSD64 = 2'822'400;
constexpr double kDeviceRate = 176'400;  // DSD64 decimated by 16
constexpr audio::DeviceId kDac = 5;

using Bytes = std::vector<std::uint8_t>;

enum class Reader { mediaFile, noExtension, rangeSource, directOutputStream };

struct Row {
    const char* name;
    bool dff;
    Reader reader;
};

const sorvan::SVCoreDSDDecodeOptions kExclusiveOptions = sorvan::SVCoreDSDDecodeOptions::make(16, 176'400, 4096);

/// The float PCM a decode of `bytes` gives with `options`: what every reader
/// must reproduce.
Bytes decodedFloats(const Bytes& bytes, const sorvan::SVCoreDSDDecodeOptions& options) {
    sorvan::testing::MemoryByteSource source(bytes);
    return decodeAllFloat(source, options);
}

/// Every buffer of the source's stream from its start, as bytes.
Bytes streamedFloats(PCMSource& source) {
    Bytes out;
    auto stream = source.makeStream(0);
    while (auto buffer = stream->nextBuffer()) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer->samples.data());
        out.insert(out.end(), bytes, bytes + buffer->samples.size() * sizeof(float));
    }
    return out;
}

class DSDSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::available()) NADREL_SKIP_OR_FAIL() << "nginx is not installed";
        nginx = std::make_unique<NginxServer>(folder.path(), NginxServer::Options{});
        audio::silenceAlsaLibraryMessages();
    }

    /// A stereo DSD64 file of one second, DSF or DFF; its bytes.
    static Bytes dsdFile(bool dff) {
        const std::uint64_t samples = kDSD64;
        const auto channels = sorvan::testing::sineChannels(2, kDSD64, samples, 1000.0);
        return dff ? sorvan::testing::makeDff(channels, {.sampleRate = kDSD64})
                   : sorvan::testing::makeDsf(channels, samples, {.sampleRate = kDSD64});
    }

    /// The standard path's rendering and Direct Output's source, both over
    /// the stored file.
    void readStoredFile(const std::filesystem::path& path, const Row& row, const Bytes& bytes) {
        sorvan::testing::writeFile(path, bytes);
        const auto wav = factory.renderedWAV(path, "s1-" + path.filename().string());
        const auto rendered = readBytes(wav);
        ASSERT_GT(rendered.size(), DSDPCMRenderer::kHeaderBytes);
        Bytes pcm16;
        sorvan::testing::MemoryByteSource memory(bytes);
        sorvan::SVCoreDSDPCMDecoder::decodePCM16(
            memory, std::nullopt, sorvan::SVCoreDSDDecodeOptions::automatic(sorvan::SVCoreDSDHeaderParser::parse(memory),
                                                                            DSDPCMRenderer::kFlushFrameCount),
            {}, [&](std::span<const std::uint8_t> chunk) { pcm16.insert(pcm16.end(), chunk.begin(), chunk.end()); });
        EXPECT_TRUE(Bytes(rendered.begin() + DSDPCMRenderer::kHeaderBytes, rendered.end()) == pcm16)
            << "the WAV rendering differs from the file's decode";

        auto source = factory.makeDSDSource(std::make_shared<sorvan::SVCoreFileByteSource>(path), capability(), {},
                                            sorvan::SVCorePCMSourceTransport::localFile);
        EXPECT_EQ(source->verifiedSource().codec, row.dff ? "dff" : "dsf");
        EXPECT_TRUE(streamedFloats(*source) == decodedFloats(bytes, kExclusiveOptions))
            << "Direct Output's decode of the file differs";
    }

    void readOverRanges(const std::string& name, const Row& row, const Bytes& bytes) {
        sorvan::testing::writeFile(folder / name, bytes);
        auto ranged = factory.openRemoteRange(nginx->url("/" + name), {});
        auto source = factory.makeDSDSource(ranged, capability(), {}, sorvan::SVCorePCMSourceTransport::remoteRange);
        EXPECT_EQ(source->verifiedSource().codec, row.dff ? "dff" : "dsf");
        EXPECT_TRUE(streamedFloats(*source) == decodedFloats(bytes, kExclusiveOptions))
            << "the decode over byte ranges differs";
    }

    /// The track of a one-track album on a server whose stream address
    /// serves `bytes` as stored, played from the album by a view model with
    /// Direct Output on and the program's DSD factory, on these backends;
    /// `then` runs once the play action returned.
    void playStreamed(const std::string& root, const Row& row, const Bytes& bytes, audio::OutputDeviceSystem& devices,
                      ViewModelHarness& harness, const std::function<void(LibraryViewModel&)>& then) {
        std::filesystem::create_directories(folder / root / "rest");
        sorvan::testing::writeFile(folder / root / "rest" / "stream.view", bytes);
        auto vm = harness.make();
        vm->setDSDSourceFactory(std::make_shared<DirectOutputDSDSourceFactory>(harness.main, folder / "cache"));
        vm->setOutputDeviceSystem(&devices);
        vm->playback()->setDirectOutputEnabled(true);

        const std::string base = nginx->url("/" + root);
        NavidromeClient client{base, {"ann", "sesame"}, {}, "lan", harness.httpSession};
        vm->installSession({NadrelServer{base, base, "ann", "Den", std::nullopt}, client, std::nullopt,
                            CoordinatorFixture::capabilities(), sorvan::SVStreamingPolicy::defaultPolicy()});
        const Album album = makeAlbum(base, "al-7/tidal", "Tidal", "Ines");
        Track track = makeTrack("6c1f0a3e-2d4b-4e8a-9f7c-5b3a1d0e9c82", 1, row.dff ? "dff" : "dsf");
        track.albumID = album.id;
        track.serverID = base;
        track.duration = 1;
        commitCatalog(*harness.database, base, {album}, {});
        harness.database->replaceAlbumTracks({track}, album.id, base);
        ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->reloadLocalPresentation(false, done); }));
        ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->playAlbum(track, album, done); }));
        then(*vm);
        vm->playback()->stopAndClear();
    }

    /// Played on Direct Output: the factory opens the stream by byte ranges,
    /// the exclusive backend claims the DAC and its engine writes to the
    /// capture file. Past the fade-in, every frame is the decoder's.
    void playStreamOnDirectOutput(const std::string& root, const Row& row, const Bytes& bytes) {
        const auto captured = folder / (root + ".raw");
        const std::string config = fileCaptureConfig(captured);
        audio::FakeOutputDeviceSystem system;
        addCaptureDac(system, kDac, "Capture DAC", {44100, kDeviceRate});
        sorvan::SVCoreDeviceOwnershipRegistry registry;
        {
            ViewModelHarness harness;
            harness.exclusiveOverride = std::make_shared<ExclusivePCMBackend>(ExclusivePCMBackend::Environment{
                system, *harness.settings, registry, harness.main, SteadyClock::shared(),
                pacedCaptureEngine(system, config), [](std::chrono::milliseconds) {}});
            playStreamed(root, row, bytes, system, harness, [&](LibraryViewModel& vm) {
                const auto& session = vm.playback()->session();
                ASSERT_TRUE(harness.drainUntil([&] { return session.snapshot().state == PlaybackSession::State::playing; }))
                    << "state " << rawValue(session.snapshot().state) << ", " << session.snapshot().message.value_or("");
                EXPECT_EQ(vm.playback()->backend(), vm.playback()->exclusiveBackend());
                ASSERT_TRUE(vm.playback()->signalPath());
                EXPECT_EQ(vm.playback()->signalPath()->verified->codec, row.dff ? "dff" : "dsf");
                // To the end of the track; the device is given back then.
                EXPECT_TRUE(
                    harness.drainUntil([&] { return vm.playback()->backend() != vm.playback()->exclusiveBackend(); }));
            });
        }
        ASSERT_FALSE(HasFatalFailure());

        const auto floatBytes = decodedFloats(bytes, kExclusiveOptions);
        std::vector<float> floats(floatBytes.size() / sizeof(float));
        std::memcpy(floats.data(), floatBytes.data(), floats.size() * sizeof(float));
        Bytes expected(pcmBytes(floats.size(), audio::SampleFormat::s32));
        convertFloatToPcm(floats.data(), floats.size(), audio::SampleFormat::s32, expected.data());
        const auto capture = readBytes(captured);
        // From a quarter second in, well past the fade-in, to the end.
        constexpr std::size_t kFrameBytes = 8;
        const std::size_t from = static_cast<std::size_t>(kDeviceRate / 4) * kFrameBytes;
        const std::size_t window = 256 * kFrameBytes;
        ASSERT_GT(expected.size(), from + window);
        const auto at = std::search(capture.begin(), capture.end(), expected.begin() + static_cast<std::ptrdiff_t>(from),
                                    expected.begin() + static_cast<std::ptrdiff_t>(from + window));
        ASSERT_NE(at, capture.end()) << "the audio never reached the device (" << capture.size() << " bytes captured)";
        ASSERT_GE(static_cast<std::size_t>(capture.end() - at), expected.size() - from);
        EXPECT_TRUE(std::equal(expected.begin() + static_cast<std::ptrdiff_t>(from), expected.end(), at))
            << "the device received other samples";
    }

    static sorvan::SVCoreAudioDeviceCapability capability() { return {{kDeviceRate}, {kDeviceRate}, std::nullopt}; }

    TempFolder folder;
    std::unique_ptr<NginxServer> nginx;
    ManualExecutor main;
    DirectOutputDSDSourceFactory factory{main, folder / "cache"};
};

TEST_F(DSDSourcesTest, EveryReaderTakesDSFAndDFFByTheirContent) {
    const Row rows[] = {
        {"dsf stored as .media", false, Reader::mediaFile},
        {"dff stored as .media", true, Reader::mediaFile},
        {"dsf without an extension", false, Reader::noExtension},
        {"dff without an extension", true, Reader::noExtension},
        {"dsf over byte ranges", false, Reader::rangeSource},
        {"dff over byte ranges", true, Reader::rangeSource},
        {"dsf streamed on Direct Output", false, Reader::directOutputStream},
        {"dff streamed on Direct Output", true, Reader::directOutputStream},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto bytes = dsdFile(row.dff);
        const std::string id = "4d2e9b7a-1c3f-4a5e-8b6d-0f9e8d7c6b5" + std::to_string(index++);
        switch (row.reader) {
            case Reader::mediaFile: readStoredFile(folder / (id + ".media"), row, bytes); break;
            case Reader::noExtension: readStoredFile(folder / id, row, bytes); break;
            case Reader::rangeSource: readOverRanges(id + ".media", row, bytes); break;
            case Reader::directOutputStream: playStreamOnDirectOutput(id, row, bytes); break;
        }
    }
}

// With Direct Output on but no device to claim, a streamed DSD track goes
// to the standard backend as the server stores it. A DSF file plays there;
// a DFF file, which GStreamer cannot read to its end, fails where the user
// sees it: "Playback failed" and the alert, never silence.
TEST_F(DSDSourcesTest, WithoutADeviceAStreamedDSFPlaysOnTheStandardBackendAndADFFFailsInSight) {
    const Row rows[] = {
        {"dsf", false, Reader::directOutputStream},
        {"dff", true, Reader::directOutputStream},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        audio::FakeOutputDeviceSystem none;
        sorvan::SVCoreDeviceOwnershipRegistry registry;
        ViewModelHarness harness;
        harness.exclusiveOverride = std::make_shared<ExclusivePCMBackend>(ExclusivePCMBackend::Environment{
            none, *harness.settings, registry, harness.main, SteadyClock::shared(), nullptr,
            [](std::chrono::milliseconds) {}});
        GstPlaybackBackend::Options options;
        options.media.sink = media::MediaPlayerOptions::Sink::fake;
        options.media.sync = false;
        harness.standardOverride = std::make_shared<GstPlaybackBackend>(harness.main, std::move(options));
        playStreamed("no-device-" + std::to_string(index++), row, dsdFile(row.dff), none, harness,
                     [&](LibraryViewModel& vm) {
                         const auto& session = vm.playback()->session();
                         if (!row.dff) {
                             ASSERT_TRUE(harness.drainUntil(
                                 [&] { return session.snapshot().state == PlaybackSession::State::playing; }))
                                 << rawValue(session.snapshot().state);
                             EXPECT_EQ(vm.playback()->backend(), vm.playback()->standardBackend());
                             EXPECT_FALSE(vm.errorMessage());
                             return;
                         }
                         ASSERT_TRUE(harness.drainUntil(
                             [&] { return session.snapshot().state == PlaybackSession::State::failed; }))
                             << rawValue(session.snapshot().state);
                         EXPECT_EQ(vm.nowPlayingText(), "Playback failed");
                         ASSERT_TRUE(vm.errorMessage());
                         EXPECT_EQ(vm.errorMessage()->diagnosticCode, "playbackFailed");
                     });
    }
}

}  // namespace
}  // namespace nadrel::testing

// A server that answers a track with a body describing media held elsewhere
// (an SDP description, an HLS playlist, a DASH manifest, an ffconcat list,
// a QuickTime reference movie naming an HTTP, RTSP or UDP address),
// through every way a track reaches a decoder: a ranged direct stream and a
// restarted stream on Direct Output (FFmpeg, then the standard backend when
// the source cannot be opened), a direct stream on the standard backend
// (GStreamer), and a downloaded file played from disk (FFmpeg, then
// GStreamer). The real coordinator drives the real Direct Output backend,
// writing to ALSA's file PCM over the null device, and the real GStreamer
// backend with the bad plug-ins installed, as on many desktops. No decoder
// may reach the addresses such a body names, by TCP or UDP: the track fails
// as a playback failure, and a real track served the same ways plays.
//
// A reference movie may also name a local path (a file of the system or of
// the user, a FIFO, a device, a relative path, another reference movie, or
// itself): nothing but what the program was given is opened, the track
// fails in sight, and the window answers all along.
#include "CoordinatorTestSupport.hpp"

#include "Nadrel/DirectOutput/ExclusivePCMBackend.hpp"
#include "Nadrel/Playback/Gst/GstPlaybackBackend.hpp"
#include "Nadrel/ViewModel/DirectOutputAssetSources.hpp"
#include "Platform/Audio/AlsaPcm.hpp"
#include "Platform/Concurrency/TaskPool.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Media/GstRuntime.hpp"
#include "tests/Nadrel/DirectOutput/AlsaCaptureSupport.hpp"
#include "tests/Nadrel/DirectOutput/ExclusiveTestSupport.hpp"
#include "tests/Support/LoopbackHttpServer.hpp"
#include "tests/Support/NginxServer.hpp"
#include "tests/Support/OpenedPathWatch.hpp"
#include "tests/Support/ReferringBodies.hpp"
#include "tests/Support/SkipOrFail.hpp"
#include "tests/Support/TestWaiting.hpp"
#include "tests/Support/UdpSocketWatch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace nadrel::testing {
namespace {

using Format = sorvan::SVStreamingFormat;
constexpr audio::DeviceId kDac = 7;

enum class Delivery { rangedDirectOutput, restartedDirectOutput, standardStream, downloadedFile };

const char* nameOf(Delivery delivery) {
    switch (delivery) {
    case Delivery::rangedDirectOutput: return "a ranged direct stream on Direct Output";
    case Delivery::restartedDirectOutput: return "a restarted stream on Direct Output";
    case Delivery::standardStream: return "a direct stream on the standard backend";
    case Delivery::downloadedFile: return "a downloaded file";
    }
    return "";
}

struct Body {
    std::string name;
    std::string trackID;
    std::string bytes;
    bool realAudio = false;
};

struct ReferringBodies : CoordinatorFixture {
    void SetUp() override {
        CoordinatorFixture::SetUp();
        if (!NginxServer::available()) NADREL_SKIP_OR_FAIL() << "nginx is not installed";
        if (!media::elementFactoryInstalled("hlsdemux"))
            NADREL_SKIP_OR_FAIL() << "the bad GStreamer plug-ins (hlsdemux) are not installed";

        const auto wav = folder / "track.wav";
        ASSERT_TRUE(run("sox -q -D -n -r 44100 -c 2 -b 16 -e signed-integer '" + wav.string() +
                        "' synth 1.5 sine 440 sine 1000 vol 0.5"));
        ASSERT_TRUE(run("flac -s -f -o '" + (folder / "track.flac").string() + "' '" + wav.string() + "'"));
        ASSERT_TRUE(run("ffmpeg -nostdin -loglevel error -y -i '" + wav.string() + "' -c:a libmp3lame -b:a 256k '" +
                        (folder / "track.mp3").string() + "'"));
        flac = asText(readBytes(folder / "track.flac"));
        mp3 = asText(readBytes(folder / "track.mp3"));

        const std::vector<std::string> trackIDs{
            "3c9a1e5f-7b2d-4e8a-9f10-2b4c6d8e0a1c", "5e7f9a1b-3c4d-4f6e-8a9b-0c1d2e3f4a5b",
            "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d", "9b0c1d2e-3f4a-4b5c-8d6e-7f8a9b0c1d2e",
            "b2c3d4e5-f6a7-4b8c-9d0e-1f2a3b4c5d6e", "c4d5e6f7-a8b9-4c0d-8e1f-2a3b4c5d6e7f",
            "d6e7f8a9-b0c1-4d2e-9f3a-4b5c6d7e8f90"};
        const auto referring = referringBodies(listener.origin(), unusedUdpPort());
        ASSERT_EQ(referring.size(), trackIDs.size());
        for (std::size_t index = 0; index < referring.size(); ++index)
            bodies.push_back({referring[index].name, trackIDs[index], referring[index].bytes});
        bodies.push_back({"real", "1f2e3d4c-5b6a-4798-8a7b-6c5d4e3f2a1b", "", true});
        for (const auto& body : bodies) writeBody(body);
        nginx = std::make_unique<NginxServer>(folder.path());
        audio::silenceAlsaLibraryMessages();
        addCaptureDac(system, kDac, "Capture DAC", {44100, 48000});
    }

    /// The server's stream address for a body, under a folder of its own
    /// (nginx answers ranges and whole requests as a real server does), and
    /// its downloaded copy.
    void writeBody(const Body& body) {
        for (const auto& [kind, bytes] : {std::pair{"original", body.realAudio ? flac : body.bytes},
                                          std::pair{"transcoded", body.realAudio ? mp3 : body.bytes}}) {
            std::filesystem::create_directories(folder / body.name / kind / "rest");
            files::writeAtomically(folder / body.name / kind / "rest" / "stream.view", bytes);
        }
        std::filesystem::create_directories(folder / "offline" / body.name);
        files::writeAtomically(downloaded(body), body.realAudio ? flac : body.bytes);
    }

    static std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

    std::filesystem::path downloaded(const Body& body) const { return folder / "offline" / body.name / "track.flac"; }

    /// The coordinator as the program builds it: Direct Output on the paced
    /// capture PCM, the GStreamer backend capturing what it plays.
    void makeCoordinator(const std::string& row, bool directOutputOn, Format format) {
        captureConfig = fileCaptureConfig(folder / (row + ".raw"));
        capturedFile = folder / (row + ".raw");
        standardLoud = 0;
        directOutput = std::make_shared<ExclusivePCMBackend>(ExclusivePCMBackend::Environment{
            system, settings, registry, main, SteadyClock::shared(), pacedCaptureEngine(system, captureConfig),
            [](std::chrono::milliseconds) {}});
        GstPlaybackBackend::Options options;
        options.media.sink = media::MediaPlayerOptions::Sink::capture;
        options.media.sync = false;
        options.media.onCapturedAudio = [this](std::span<const std::int16_t> samples, int, int, double) {
            standardLoud += std::count_if(samples.begin(), samples.end(), [](std::int16_t s) { return std::abs(s) > 1000; });
        };
        gst = std::make_shared<GstPlaybackBackend>(main, std::move(options));
        exclusiveOverride = directOutput;
        auto environment = baseEnvironment();
        environment.standardBackend = gst;
        environment.runBlocking = [](std::function<void()> job) {
            TaskPool::shared().submit([job = std::move(job)](std::stop_token) { job(); });
        };
        environment.makeAssetSource = directOutputAssetSources(std::make_shared<http::HttpSession>());
        coordinator = PlaybackCoordinator::create(std::move(environment));
        coordinator->setDirectOutputEnabled(directOutputOn);
        coordinator->setStreamingPolicy(policy(format, format == Format::original ? std::nullopt
                                                                                : std::optional<std::int64_t>(256)));
    }

    void destroyCoordinator() {
        if (coordinator) coordinator->stopAndClear();
        main.drain();
        coordinator.reset();
        exclusiveOverride.reset();
        directOutput.reset();
        gst.reset();
        main.drain();
    }

    void TearDown() override { destroyCoordinator(); }

    void play(const Body& body, Delivery delivery) {
        const std::string kind = delivery == Delivery::restartedDirectOutput ? "transcoded" : "original";
        const NavidromeClient client{nginx->baseURL() + "/" + body.name + "/" + kind, {kUser, kPassword}, {}, "lan",
                                     std::make_shared<http::HttpSession>()};
        const auto track = makeTrack(body.trackID);
        if (delivery == Delivery::downloadedFile)
            coordinator->playFile(track, downloaded(body), {track}, 0, client, capabilities(), false);
        else
            coordinator->playStream(track, client, capabilities(), std::nullopt, false, false);
    }

    template <typename Predicate>
    bool drainUntil(Predicate done) {
        return waitUntil([&] {
            main.drain();
            return done();
        });
    }

    /// Non-silent samples the Direct Output capture holds.
    std::size_t directOutputLoud() const {
        const auto bytes = readBytes(capturedFile);
        std::size_t loud = 0;
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            std::int32_t sample = 0;
            std::memcpy(&sample, bytes.data() + at, 4);
            if (std::abs(static_cast<std::int64_t>(sample)) > (std::int64_t{1} << 24)) ++loud;
        }
        return loud;
    }

    TempFolder folder;
    std::string flac;
    std::string mp3;
    std::vector<Body> bodies;
    /// Where the bodies send a decoder: it must never be asked.
    http::LoopbackHttpServer listener{[](const http::LoopbackRequest&, http::LoopbackExchange& exchange) {
        exchange.respond(404, "");
    }};
    UdpSocketWatch udp;
    std::unique_ptr<NginxServer> nginx;
    std::string captureConfig;
    std::filesystem::path capturedFile;
    std::atomic<std::int64_t> standardLoud{0};
    audio::FakeOutputDeviceSystem system;
    sorvan::SVCoreDeviceOwnershipRegistry registry;
    std::shared_ptr<ExclusivePCMBackend> directOutput;
    std::shared_ptr<GstPlaybackBackend> gst;
};

TEST_F(ReferringBodies, NoDecoderReachesWhatABodyNamesAndRealAudioStillPlays) {
    int row = 0;
    for (const auto& body : bodies) {
        for (const auto delivery : {Delivery::rangedDirectOutput, Delivery::restartedDirectOutput,
                                    Delivery::standardStream, Delivery::downloadedFile}) {
            SCOPED_TRACE(body.name + " as " + nameOf(delivery));
            const bool directOutputOn = delivery != Delivery::standardStream;
            makeCoordinator("row-" + std::to_string(row++), directOutputOn,
                            delivery == Delivery::restartedDirectOutput ? Format::mp3 : Format::original);
            const auto accepted = listener.connectionsAccepted();
            udp.take();
            play(body, delivery);
            if (body.realAudio) {
                EXPECT_TRUE(drainUntil([&] { return snapshot().state == PlaybackSession::State::playing; }))
                    << snapshot().message.value_or("");
                if (directOutputOn) {
                    EXPECT_EQ(coordinator->backend(), coordinator->exclusiveBackend());
                    EXPECT_TRUE(drainUntil([&] { return directOutputLoud() > 44100; }));
                } else {
                    EXPECT_EQ(coordinator->backend(), gst);
                    EXPECT_TRUE(drainUntil([&] { return standardLoud.load() > 44100; }));
                }
            } else {
                EXPECT_TRUE(drainUntil([&] { return snapshot().state == PlaybackSession::State::failed; }))
                    << "state " << static_cast<int>(snapshot().state);
                // The decoders' refusal, not a wait replaced by another.
                EXPECT_FALSE(snapshot().message.value_or("").empty());
                EXPECT_NE(snapshot().message, CancellationError().description());
                EXPECT_EQ(directOutputLoud(), 0u);
                EXPECT_EQ(standardLoud.load(), 0);
            }
            destroyCoordinator();
            EXPECT_EQ(listener.connectionsAccepted(), accepted) << "a decoder fetched what the body names";
            const auto sockets = udp.take();
            EXPECT_TRUE(sockets.empty()) << "a UDP socket was bound at " << *sockets.begin();
        }
    }
}

/// The longest time one turn of the main executor took (its queue drained,
/// or a call made on it): how long the window would have been frozen.
struct WindowWatch {
    std::chrono::steady_clock::duration longest{};

    template <typename Work>
    void time(Work&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
};

TEST_F(ReferringBodies, ReferenceMoviesNamingLocalPathsOpenNothingAndFailInSight) {
    // What a user has on disk beside the program's own data: the library,
    // a recording, a FIFO, and a reference movie naming the library.
    const auto data = folder / "data";
    std::filesystem::create_directories(data);
    const auto library = data / "library.sqlite";
    ASSERT_TRUE(run("sqlite3 '" + library.string() + "' 'CREATE TABLE track(id TEXT PRIMARY KEY);'"));
    const auto recording = data / "track.wav";
    std::filesystem::copy_file(folder / "track.wav", recording);
    const auto fifo = data / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto next = data / "next.mov";
    files::writeAtomically(next, referenceMovie("file://" + library.string()));
    const auto offlineCopy = [&](const std::string& name) { return folder / "offline" / name / "track.flac"; };

    struct Row {
        std::string name;
        std::string address;
    };
    const std::vector<Row> rows{
        {"reference-passwd", "file:///etc/passwd"},
        {"reference-device", "/dev/zero"},
        {"reference-fifo", "file://" + fifo.string()},
        {"reference-library", "file://" + library.string()},
        // From the downloaded copy at offline/<name>/track.flac, the recording.
        {"reference-relative", "../../data/track.wav"},
        {"reference-chain", "file://" + next.string()},
        {"reference-self", "file://" + offlineCopy("reference-self").string()},
    };
    std::vector<Body> named;
    for (const auto& row : rows) {
        named.push_back({row.name, "e1a2b3c4-d5e6-4f70-8192-a3b4c5d6e7f8", referenceMovie(row.address)});
        writeBody(named.back());
    }
    const auto real = std::find_if(bodies.begin(), bodies.end(), [](const Body& body) { return body.realAudio; });
    ASSERT_NE(real, bodies.end());

    struct Path {
        const char* name;
        Delivery delivery;
        bool directOutputOn;
    };
    const Path paths[] = {{"streamed, Direct Output off", Delivery::standardStream, false},
                          {"streamed, Direct Output on", Delivery::rangedDirectOutput, true},
                          {"downloaded, Direct Output off", Delivery::downloadedFile, false},
                          {"downloaded, Direct Output on", Delivery::downloadedFile, true}};
    int index = 0;
    for (const auto& path : paths) {
        for (const auto& body : named) {
            SCOPED_TRACE(body.name + " " + path.name);
            std::vector<std::filesystem::path> watched{"/etc/passwd", "/dev/zero", fifo, library, recording, next};
            // The downloaded copy is what the program is given to read.
            if (path.delivery != Delivery::downloadedFile) watched.push_back(offlineCopy(body.name));
            OpenedPathWatch opened(watched);
            makeCoordinator("local-" + std::to_string(index++), path.directOutputOn, Format::original);
            WindowWatch window;
            const auto started = std::chrono::steady_clock::now();
            window.time([&] { play(body, path.delivery); });
            const bool failed = waitUntil([&] {
                window.time([&] { main.drain(); });
                return snapshot().state == PlaybackSession::State::failed;
            });
            const auto failedAfter = std::chrono::steady_clock::now() - started;
            EXPECT_TRUE(failed) << "state " << static_cast<int>(snapshot().state);
            EXPECT_LT(failedAfter, std::chrono::seconds(5));
            EXPECT_FALSE(snapshot().message.value_or("").empty());
            EXPECT_EQ(directOutputLoud(), 0u);
            EXPECT_EQ(standardLoud.load(), 0);

            // A real track still plays the same way afterwards.
            window.time([&] { play(*real, path.delivery); });
            EXPECT_TRUE(waitUntil([&] {
                window.time([&] { main.drain(); });
                return snapshot().state == PlaybackSession::State::playing &&
                       (path.directOutputOn ? directOutputLoud() > 44100 : standardLoud.load() > 44100);
            })) << snapshot().message.value_or("");
            window.time([&] { destroyCoordinator(); });
            EXPECT_LT(window.longest, std::chrono::seconds(1)) << "the window was held";
            const auto seen = opened.take();
            EXPECT_TRUE(seen.empty()) << "opened " << *seen.begin()
                                      << (opened.ownOpensOnly() ? "" : " (by this process or another)");
        }
    }
}

}  // namespace
}  // namespace nadrel::testing

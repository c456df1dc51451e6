#include "tests/Nadrel/DirectOutput/DSDSourceTestSupport.hpp"
#include "tests/Nadrel/Playback/GstBackendTestSupport.hpp"
#include "tests/Support/NginxServer.hpp"
#include "tests/Support/TempFolder.hpp"

#include "Nadrel/Playback/Gst/PlaybackStallWatchdog.hpp"
#include "Nadrel/Playback/PlaybackPreparationError.hpp"
#include "tests/Support/FakeClock.hpp"
#include "Platform/Http/HttpError.hpp"
#include "Platform/Media/MediaPlayerError.hpp"
#include "tests/Support/LoopbackHttpServer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <mutex>

// GLib's quark table grows by allocating a larger block and keeping the old
// one on purpose, so readers that hold no lock never see it freed; with the
// thousands of quarks GStreamer's plugins register, the first block shows as
// a leak at exit. GLib is built without frame pointers, so the sanitizer's
// stack of that block ends inside GLib and only the library can be named:
// allocations made by GLib itself are excused, our own objects are not.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\n"; }

namespace nadrel {
namespace {

using testing::BackendEvents;
using testing::drainUntil;
using testing::GstTestMedia;
using testing::PreparationResult;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GstPlaybackBackendTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(GstTestMedia::shared().ok()) << "ffmpeg/flac could not make the test media"; }

    std::unique_ptr<GstPlaybackBackend> makeBackend(media::MediaPlayerOptions media = {}) {
        GstPlaybackBackend::Options options;
        if (media.sink == media::MediaPlayerOptions::Sink::automatic) {
            media.sink = media::MediaPlayerOptions::Sink::fake;
            media.sync = false;
        }
        options.media = std::move(media);
        options.clock = &clock_;
        auto backend = std::make_unique<GstPlaybackBackend>(main_, std::move(options));
        events_.attach(*backend, main_);
        return backend;
    }

    /// Prepares at `position`, waiting for the completion.
    PreparationResult prepare(GstPlaybackBackend& backend, double position) {
        PreparationResult preparation;
        backend.prepareFirstTimelinePCM(position, preparation.completion());
        EXPECT_TRUE(drainUntil(main_, [&] { return preparation.result.has_value(); }));
        return preparation;
    }

    void playToTheEnd(GstPlaybackBackend& backend) {
        auto preparation = prepare(backend, 0);
        ASSERT_TRUE(preparation.result && preparation.result->succeeded());
        backend.play();
        ASSERT_TRUE(drainUntil(main_, [&] { return events_.ends > 0 || !events_.failures.empty(); }));
        EXPECT_EQ(events_.ends, 1);
        EXPECT_TRUE(events_.failures.empty());
        EXPECT_FALSE(events_.offMain);
    }

    ManualExecutor main_;
    FakeClock clock_;
    BackendEvents events_;
};

TEST_F(GstPlaybackBackendTest, LocalFilesOfEveryFormatPlayToTheEnd) {
    auto backend = makeBackend();
    EXPECT_EQ(backend->currentTime(), 0.0);
    EXPECT_EQ(backend->outputStatus(), PlaybackOutputStatus::standard());
    for (const char* name : {"tone.flac", "tone.wav", "tone.mp3", "tone.opus", "tone-alac.m4a", "tone-aac.m4a"}) {
        SCOPED_TRACE(name);
        events_ = {};
        events_.attach(*backend, main_);
        backend->loadLocalFile(GstTestMedia::shared().file(name));
        playToTheEnd(*backend);
        EXPECT_EQ(backend->lastRangeFailure(), std::nullopt);
    }
}

TEST_F(GstPlaybackBackendTest, DirectStreamPlaysThroughTheRangeLoaderWithFewRequests) {
    // A file several windows long, so the read-ahead shows in the request count.
    const auto folder = GstTestMedia::shared().folder();
    ASSERT_TRUE(GstTestMedia::run("ffmpeg -y -nostdin -f lavfi -i anoisesrc=d=3:a=0.5:r=96000 -ac 2 -sample_fmt s32 '" +
                                  (folder / "noise.flac").string() + "'"));
    const auto size = std::filesystem::file_size(folder / "noise.flac");
    testing::NginxServer server(folder, {.loggedHeaders = {"X-Api-Key"}});
    auto backend = makeBackend();
    backend->loadDirectStream(server.url("/noise.flac"),
                              CustomHTTPHeaders::validating({{"X-Api-Key", "key-7"}}));
    playToTheEnd(*backend);
    const auto log = server.accessLog();
    const auto served = server.served().first;
    // The pipeline reads in small pieces and seeks before most of them; the
    // windows turn that into a handful of requests, each byte fetched about once.
    EXPECT_LE(log.size(), 12u) << size << " bytes";
    EXPECT_LE(served, static_cast<long long>(size) * 11 / 10) << size << " bytes";
    for (const auto& line : log) {
        EXPECT_NE(line.find(" 206 "), std::string::npos) << line;
        EXPECT_NE(line.find("X-Api-Key=key-7"), std::string::npos) << line;
    }
    EXPECT_EQ(backend->lastRangeFailure(), std::nullopt);
}

TEST_F(GstPlaybackBackendTest, TranscodedStreamIsOneGetWithTheHeaders) {
    testing::NginxServer server(GstTestMedia::shared().folder(), {.loggedHeaders = {"X-Api-Key"}});
    auto backend = makeBackend();
    backend->loadTranscodedStream(server.url("/tone.mp3"), CustomHTTPHeaders::validating({{"X-Api-Key", "key-7"}}));
    playToTheEnd(*backend);
    const auto log = server.accessLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("GET /tone.mp3 200 ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find("range=- "), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("X-Api-Key=key-7"), std::string::npos) << log[0];
    EXPECT_EQ(backend->lastRangeFailure(), std::nullopt);
}

/// Captures the first audio the pipeline plays after the preparation.
struct FirstAudio {
    std::mutex mutex;
    std::optional<double> position;
    std::optional<double> valueTime;  // the time the first sample's value encodes

    media::MediaPlayerOptions options() {
        media::MediaPlayerOptions options;
        options.sink = media::MediaPlayerOptions::Sink::capture;
        options.sync = false;
        options.onCapturedAudio = [this](std::span<const std::int16_t> samples, int channels, int, double at) {
            std::lock_guard lock(mutex);
            if (position || samples.size() < static_cast<std::size_t>(channels)) return;
            position = at;
            valueTime = samples[0] / 32767.0 / 0.45;
        };
        return options;
    }
};

TEST_F(GstPlaybackBackendTest, PreparationSeeksAccuratelyLocallyAndOverRanges) {
    const auto folder = GstTestMedia::shared().folder();
    testing::NginxServer server(folder);
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct FLAC" : "local WAV");
        FirstAudio first;
        auto backend = makeBackend(first.options());
        if (direct)
            backend->loadDirectStream(server.url("/ramp.flac"), {});
        else
            backend->loadLocalFile(folder / "ramp.wav");
        auto preparation = prepare(*backend, 1.2);
        ASSERT_TRUE(preparation.result && preparation.result->succeeded());
        EXPECT_DOUBLE_EQ(preparation.result->startPosition, 1.2);
        backend->play();
        ASSERT_TRUE(drainUntil(main_, [&] {
            std::lock_guard lock(first.mutex);
            return first.position.has_value();
        }));
        std::lock_guard lock(first.mutex);
        EXPECT_NEAR(*first.position, 1.2, 0.002);
        EXPECT_NEAR(*first.valueTime, 1.2, 0.002);
    }
}

TEST_F(GstPlaybackBackendTest, PreparationNearTheCurrentTimeOrBeforeZeroDoesNotSeek) {
    auto backend = makeBackend();
    backend->loadLocalFile(GstTestMedia::shared().file("tone.wav"));
    for (const double position : {-3.0, 0.2}) {
        SCOPED_TRACE(position);
        auto preparation = prepare(*backend, position);
        ASSERT_TRUE(preparation.result && preparation.result->succeeded());
        EXPECT_DOUBLE_EQ(preparation.result->startPosition, std::max(position, 0.0));
        EXPECT_NEAR(backend->currentTime(), 0.0, 0.01);
    }
}

/// A peer that sends `prefix` bytes of a file, then holds the connection or
/// cuts it; or one that never answers at all.
class PartialPeer {
public:
    enum class After { stall, cut, neverAnswer };
    PartialPeer(std::string body, std::size_t prefix, After after)
        : body_(std::move(body)),
          server_([this, prefix, after](const http::LoopbackRequest&, http::LoopbackExchange& exchange) {
              ++requests_;
              if (after == After::neverAnswer) return exchange.stallUntilStopped();
              exchange.beginResponse(200, body_.size(), {{"Content-Type", "audio/wav"}});
              if (prefix > 0) exchange.sendBodyPart(std::string_view(body_).substr(0, prefix));
              if (after == After::stall)
                  exchange.stallUntilStopped();
              else
                  exchange.closeConnection();
          }) {}
    std::string url() const { return server_.origin() + "/rest/stream.view"; }

private:
    std::string body_;
    std::atomic<int> requests_{0};
    http::LoopbackHttpServer server_;
};

TEST_F(GstPlaybackBackendTest, NewLoadAndStopEndAWaitingPreparation) {
    PartialPeer silent({}, 0, PartialPeer::After::neverAnswer);
    auto backend = makeBackend();

    backend->loadTranscodedStream(silent.url(), {});
    PreparationResult waiting;
    backend->prepareFirstTimelinePCM(0, waiting.completion());
    main_.drain();
    EXPECT_FALSE(waiting.result.has_value());
    backend->loadLocalFile(GstTestMedia::shared().file("tone.wav"));
    main_.drain();
    EXPECT_TRUE(waiting.failedWith<CancellationError>());

    backend->loadDirectStream(silent.url(), {});  // the probe never answers
    PreparationResult stopped;
    backend->prepareFirstTimelinePCM(0, stopped.completion());
    main_.drain();
    EXPECT_FALSE(stopped.result.has_value());
    backend->stop();
    main_.drain();
    EXPECT_TRUE(stopped.failedWith<CancellationError>());
    EXPECT_EQ(backend->currentTime(), 0.0);
    EXPECT_EQ(backend->lastRangeFailure(), std::nullopt);
    EXPECT_TRUE(events_.failures.empty());

    // A newer preparation ends the one before it.
    backend->loadTranscodedStream(silent.url(), {});
    PreparationResult older;
    PreparationResult newer;
    backend->prepareFirstTimelinePCM(0, older.completion());
    backend->prepareFirstTimelinePCM(0, newer.completion());
    main_.drain();
    EXPECT_TRUE(older.failedWith<CancellationError>());
    EXPECT_FALSE(newer.result.has_value());
    backend->stop();
}

TEST_F(GstPlaybackBackendTest, BadMediaFailsThePreparationAndTheItem) {
    const auto folder = GstTestMedia::shared().folder();
    testing::NginxServer server(folder);
    struct Row {
        const char* name;
        std::function<void(GstPlaybackBackend&)> load;
        bool rangeFailure;
    };
    const Row rows[] = {
        {"corrupt local file", [&](auto& b) { b.loadLocalFile(folder / "corrupt.flac"); }, false},
        {"missing local file", [&](auto& b) { b.loadLocalFile(folder / "absent.flac"); }, false},
        {"corrupt direct stream", [&](auto& b) { b.loadDirectStream(server.url("/corrupt.flac"), {}); }, false},
        {"direct stream not found", [&](auto& b) { b.loadDirectStream(server.url("/absent.flac"), {}); }, true},
        {"transcode not found", [&](auto& b) { b.loadTranscodedStream(server.url("/absent.mp3"), {}); }, false},
        // A reference movie redirects to a playable file: that file never
        // plays as this item.
        {"local reference movie", [&](auto& b) { b.loadLocalFile(folder / "reference.mov"); }, false},
        {"streamed reference movie", [&](auto& b) { b.loadDirectStream(server.url("/reference.mov"), {}); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        events_ = {};
        auto backend = makeBackend();
        row.load(*backend);
        auto preparation = prepare(*backend, 0);
        ASSERT_TRUE(preparation.result.has_value());
        EXPECT_FALSE(preparation.result->succeeded());
        EXPECT_FALSE(preparation.failedWith<CancellationError>());
        ASSERT_TRUE(drainUntil(main_, [&] { return !events_.failures.empty(); }));
        EXPECT_EQ(events_.failures.size(), 1u);
        EXPECT_EQ(backend->lastRangeFailure().has_value(), row.rangeFailure);
        // A preparation after the failure fails at once with the item's error.
        auto again = prepare(*backend, 0);
        ASSERT_TRUE(again.result.has_value());
        EXPECT_FALSE(again.result->succeeded());
    }
}

// A DSD track's original reaches this backend when Direct Output cannot
// take it. A DSF file plays; a DFF file, which no element here reads to its
// end, fails at once as media it cannot play instead of waiting in silence.
TEST_F(GstPlaybackBackendTest, DSDOriginalsPlayOrFailButNeverWaitInSilence) {
    testing::TempFolder folder;
    testing::writeDSDFixture(folder / "track.dsf", 2'822'400, 1.0);
    testing::writeDSDFixture(folder / "track.dff", 2'822'400, 1.0, true);
    testing::NginxServer server(folder.path());
    struct Row {
        const char* name;
        std::function<void(GstPlaybackBackend&)> load;
        bool plays;
    };
    const Row rows[] = {
        {"dsf file", [&](auto& b) { b.loadLocalFile(folder / "track.dsf"); }, true},
        {"dsf direct stream", [&](auto& b) { b.loadDirectStream(server.url("/track.dsf"), {}); }, true},
        {"dff file", [&](auto& b) { b.loadLocalFile(folder / "track.dff"); }, false},
        {"dff direct stream", [&](auto& b) { b.loadDirectStream(server.url("/track.dff"), {}); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        events_ = {};
        auto backend = makeBackend();
        row.load(*backend);
        if (row.plays) {
            playToTheEnd(*backend);
            continue;
        }
        auto preparation = prepare(*backend, 0);
        ASSERT_TRUE(preparation.result.has_value()) << "still waiting: neither ready nor failed";
        EXPECT_FALSE(preparation.result->succeeded());
        EXPECT_FALSE(preparation.failedWith<CancellationError>());
        ASSERT_TRUE(drainUntil(main_, [&] { return !events_.failures.empty(); }));
        EXPECT_EQ(events_.failures.size(), 1u);
        EXPECT_EQ(events_.ends, 0);
    }
}

TEST_F(GstPlaybackBackendTest, ServerDroppingMidStreamFailsTheItemWithTheTransportError) {
    const auto body = readFile(GstTestMedia::shared().file("tone.wav"));
    PartialPeer cut(body, body.size() / 3, PartialPeer::After::cut);
    auto backend = makeBackend();
    backend->loadTranscodedStream(cut.url(), {});
    backend->prepareFirstTimelinePCM(0, [](TimelinePreparation) {});
    backend->play();
    ASSERT_TRUE(drainUntil(main_, [&] { return !events_.failures.empty(); }));
    ASSERT_EQ(events_.failures.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(events_.failures[0]), http::HttpError);
    EXPECT_EQ(events_.ends, 0);
}

TEST_F(GstPlaybackBackendTest, TimeUpdatesEveryTickAndAStallIsReportedOnce) {
    // The peer sends a third of the file, then nothing: the pipeline plays
    // what it has and waits without a word.
    const auto body = readFile(GstTestMedia::shared().file("tone.wav"));
    PartialPeer stalling(body, body.size() / 3, PartialPeer::After::stall);
    auto backend = makeBackend();
    backend->loadTranscodedStream(stalling.url(), {});
    auto preparation = prepare(*backend, 0);
    ASSERT_TRUE(preparation.result && preparation.result->succeeded());
    backend->play();
    // The pipeline runs unsynchronised, so it reaches the gap at once.
    ASSERT_TRUE(drainUntil(main_, [&] { return backend->currentTime() > 0.3; }));
    double last = backend->currentTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(drainUntil(main_, [&] {
        const double now = backend->currentTime();
        const bool still = now == last;
        last = now;
        return still;
    }));

    for (int tick = 1; tick <= 10; ++tick) {
        clock_.waitForSleepers(1);
        clock_.advanceSeconds(0.5);
        ASSERT_TRUE(drainUntil(main_, [&] { return events_.times.size() == static_cast<std::size_t>(tick); }));
        // Four still ticks (2 s) after the first one make the stall.
        EXPECT_EQ(events_.stalls, tick >= 5 ? 1 : 0) << "tick " << tick;
    }
    for (const double time : events_.times) EXPECT_NEAR(time, last, 0.001);
    EXPECT_FALSE(events_.offMain);

    // Paused: no time updates, and the watchdog starts over.
    backend->pause();
    clock_.waitForSleepers(1);
    clock_.advanceSeconds(0.5);
    main_.drain();
    clock_.waitForSleepers(1);
    main_.drain();
    EXPECT_EQ(events_.times.size(), 10u);
}

/// A peer that answers with a length and then one byte of the file every
/// 100 ms, as a server at the end of a failing link.
class TricklePeer {
public:
    explicit TricklePeer(std::string body)
        : body_(std::move(body)), server_([this](const http::LoopbackRequest&, http::LoopbackExchange& exchange) {
              exchange.beginResponse(200, body_.size(), {{"Content-Type", "audio/wav"}});
              for (std::size_t at = 0; at < body_.size() && !done_; ++at) {
                  exchange.sendBodyPart(std::string_view(body_).substr(at, 1));
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~TricklePeer() { done_ = true; }
    std::string url() const { return server_.origin() + "/rest/stream.view"; }

private:
    std::string body_;
    std::atomic<bool> done_{false};
    http::LoopbackHttpServer server_;
};

// A source that never produces data (a FIFO, a device, a server that never
// answers or trickles) never holds the main thread: every call and every
// turn of the main executor returns within 250 ms, whatever the pipeline's
// threads wait on. A file that is no regular file fails at once; a stream
// fails once the first-audio budget of a stream (20 s on the backend's
// clock) runs out; and the backend then plays a real file.
TEST_F(GstPlaybackBackendTest, SourcesThatNeverProduceDataFailInSightWithoutHoldingTheMainThread) {
    testing::TempFolder folder;
    const auto fifo = folder / "pipe.flac";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PartialPeer silent({}, 0, PartialPeer::After::neverAnswer);
    TricklePeer trickle(readFile(GstTestMedia::shared().file("tone.flac")));
    struct Row {
        const char* name;
        std::function<void(GstPlaybackBackend&)> load;
        /// The transport named by the time-out; none for a failure at once.
        const char* timedOutTransport;
    };
    const Row rows[] = {
        {"FIFO", [&](auto& b) { b.loadLocalFile(fifo); }, nullptr},
        {"device", [&](auto& b) { b.loadLocalFile("/dev/zero"); }, nullptr},
        {"transcoded stream never answered", [&](auto& b) { b.loadTranscodedStream(silent.url(), {}); },
         "remoteSequential"},
        {"direct stream never answered", [&](auto& b) { b.loadDirectStream(silent.url(), {}); },
         "remoteRandomAccess"},
        {"trickling stream", [&](auto& b) { b.loadTranscodedStream(trickle.url(), {}); }, "remoteSequential"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        events_ = {};
        auto backend = makeBackend();
        std::chrono::steady_clock::duration longest{};
        const auto onMain = [&](auto&& work) {
            const auto start = std::chrono::steady_clock::now();
            work();
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
        };
        const auto turn = [&] {
            onMain([&] {
                main_.drain();
                (void)backend->currentTime();
            });
            return !events_.failures.empty();
        };
        PreparationResult preparation;
        onMain([&] {
            row.load(*backend);
            backend->prepareFirstTimelinePCM(0, preparation.completion());
            backend->play();
        });
        if (row.timedOutTransport != nullptr) {
            // The pipeline waits for data; its threads hold nothing of ours.
            for (int tick = 1; tick <= 39; ++tick) {
                clock_.waitForSleepers(1);
                clock_.advanceSeconds(0.5);
                ASSERT_TRUE(drainUntil(main_, [&] { return turn() || events_.times.size() == static_cast<std::size_t>(tick); }));
                onMain([&] { backend->pause(); });
                onMain([&] { backend->play(); });
            }
            EXPECT_TRUE(events_.failures.empty()) << "failed before its budget ran out";
            clock_.waitForSleepers(1);
            clock_.advanceSeconds(0.5);
        }
        ASSERT_TRUE(drainUntil(main_, turn));
        ASSERT_EQ(events_.failures.size(), 1u);
        ASSERT_TRUE(drainUntil(main_, [&] { return preparation.result.has_value(); }));
        EXPECT_FALSE(preparation.result->succeeded());
        if (row.timedOutTransport != nullptr) {
            EXPECT_TRUE(preparation.failedWith<PlaybackPreparationError>());
            try {
                std::rethrow_exception(events_.failures[0]);
            } catch (const PlaybackPreparationError& error) {
                EXPECT_EQ(error.description(), std::string("The ") + row.timedOutTransport +
                                                   " source produced no audio within 20s.");
            } catch (...) {
                ADD_FAILURE() << "not a first-audio time-out";
            }
        } else {
            EXPECT_THROW(std::rethrow_exception(events_.failures[0]), media::MediaPlayerError);
        }
        onMain([&] { backend->stop(); });
        EXPECT_LT(longest, std::chrono::milliseconds(250)) << "the main thread was held";

        events_ = {};
        backend->loadLocalFile(GstTestMedia::shared().file("tone.wav"));
        playToTheEnd(*backend);
    }
}

TEST(PlaybackStallWatchdog, ReportsOnceAndRearmsWhenThePositionMoves) {
    FakeClock clock;
    PlaybackStallWatchdog watchdog(std::chrono::seconds(2));
    const auto at = [&](double seconds) { return clock.now() + Clock::fromSeconds(seconds); };
    struct Step {
        double time, position;
        bool playing, ended, reports;
    };
    const Step steps[] = {
        {0.0, 1.0, true, false, false}, {1.0, 1.0, true, false, false}, {2.0, 1.0, true, false, true},
        {3.0, 1.0, true, false, false},  // once per stall
        {3.5, 1.5, true, false, false},  // moving re-arms
        {5.0, 1.5, true, false, false}, {5.5, 1.5, true, false, true},
        {6.0, 1.5, false, false, false},  // paused: forgotten
        {7.0, 1.5, true, false, false}, {8.9, 1.5, true, false, false}, {9.0, 1.5, true, false, true},
        {9.5, 1.5, true, true, false}, {20.0, 1.5, true, true, false},  // at the end: never
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.time);
        EXPECT_EQ(watchdog.observe(at(step.time), step.position, step.playing, step.ended), step.reports);
    }
}

}  // namespace
}  // namespace nadrel

// The standard backend's pipeline, played by the coordinator from a range
// server on loopback whose reads can be held back: a seek whose reads take
// longer than the stall threshold is no stall; a read that never comes is
// one, and the item is opened again where it stood; a server that went
// away ends the track as failed, and Play once it is back goes on where the
// sound stopped, with a range from there.
#include "CoordinatorTestSupport.hpp"

#include "Nadrel/Playback/Gst/GstPlaybackBackend.hpp"
#include "tests/Nadrel/Playback/GstBackendTestSupport.hpp"
#include "tests/Support/LoopbackHttpServer.hpp"
#include "tests/Support/TempFolder.hpp"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace nadrel::testing {
namespace {

using State = PlaybackSession::State;

/// A file served by byte ranges at "/rest/stream.view". One read that
/// starts at or after a chosen byte can be held until released; the server
/// can refuse every request (503) as one that went away.
class HeldRangeServer {
public:
    explicit HeldRangeServer(std::string body)
        : body_(std::move(body)),
          server_([this](const http::LoopbackRequest& request, http::LoopbackExchange& exchange) {
              handle(request, exchange);
          }) {}
    ~HeldRangeServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }

    std::string origin() const { return server_.origin(); }
    void holdNextReadFrom(std::int64_t byte) {
        std::lock_guard lock(mutex_);
        holdFrom_ = byte;
        released_ = false;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    void refuse(bool refusing) {
        std::lock_guard lock(mutex_);
        refusing_ = refusing;
    }
    int held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    /// The first byte of the read held last.
    std::int64_t heldAt() const {
        std::lock_guard lock(mutex_);
        return heldAt_;
    }
    /// The first byte of every range read answered so far.
    std::vector<std::int64_t> servedStarts() const {
        std::lock_guard lock(mutex_);
        return served_;
    }

private:
    void handle(const http::LoopbackRequest& request, http::LoopbackExchange& exchange) {
        if (request.path() != "/rest/stream.view") return exchange.respond(404, "");
        const auto size = static_cast<std::int64_t>(body_.size());
        std::int64_t first = 0;
        std::int64_t last = size - 1;
        const auto range = request.header("Range");
        if (range && range->starts_with("bytes=")) {
            const std::string spec = range->substr(6);
            const auto dash = spec.find('-');
            if (dash == std::string::npos ||
                std::from_chars(spec.data(), spec.data() + dash, first).ec != std::errc() || first >= size)
                return exchange.respond(416, "", {{"Content-Range", "bytes */" + std::to_string(size)}});
            if (dash + 1 < spec.size()) std::from_chars(spec.data() + dash + 1, spec.data() + spec.size(), last);
            last = std::min(last, size - 1);
        }
        {
            std::unique_lock lock(mutex_);
            if (refusing_) {
                lock.unlock();
                return exchange.respond(503, "Service Unavailable");
            }
            if (range && holdFrom_ && first >= *holdFrom_) {
                holdFrom_.reset();
                heldAt_ = first;
                ++held_;
                changed_.wait(lock, [&] { return released_ || stopping_; });
                --held_;
                if (stopping_) return exchange.closeConnection();
            }
            served_.push_back(first);
        }
        const std::vector<http::HeaderField> common{{"Content-Type", "audio/wav"}, {"Accept-Ranges", "bytes"}};
        if (!range) return exchange.respond(200, body_, common);
        auto headers = common;
        headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(size)});
        exchange.respond(206, std::string_view(body_).substr(static_cast<std::size_t>(first),
                                                             static_cast<std::size_t>(last - first + 1)),
                         headers);
    }

    const std::string body_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::int64_t> holdFrom_;
    bool released_ = false;
    bool stopping_ = false;
    bool refusing_ = false;
    int held_ = 0;
    std::int64_t heldAt_ = 0;
    std::vector<std::int64_t> served_;
    http::LoopbackHttpServer server_;  // last: handlers run once the fields exist
};

/// The backend's tick clock: a fake clock that counts the ticker's sleeps,
/// so a test knows when a tick it let pass has been posted.
class CountedClock final : public Clock {
public:
    TimePoint now() const override { return clock.now(); }
    Date wallNow() const override { return clock.wallNow(); }
    bool sleepUntil(TimePoint deadline, std::stop_token stop) override {
        ++sleeps;
        return clock.sleepUntil(deadline, std::move(stop));
    }
    FakeClock clock;
    std::atomic<int> sleeps{0};
};

// A 30 s WAV at 44.1 kHz, 16 bit stereo: a second is 176400 bytes after the
// 44 bytes of its header.
constexpr double kBytesPerSecond = 176400;
constexpr std::int64_t byteAt(double seconds) { return 44 + static_cast<std::int64_t>(seconds * kBytesPerSecond); }
constexpr double secondsAt(std::int64_t byte) { return static_cast<double>(byte - 44) / kBytesPerSecond; }

struct SlowRanges : CoordinatorFixture {
    void SetUp() override {
        CoordinatorFixture::SetUp();
        const auto wav = folder / "track.wav";
        ASSERT_TRUE(GstTestMedia::run("sox -q -D -n -r 44100 -c 2 -b 16 -e signed-integer '" + wav.string() +
                                      "' synth 30.0 sine 440 vol 0.5"));
        std::ifstream in(wav, std::ios::binary);
        std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_EQ(body.size(), static_cast<std::size_t>(byteAt(30)));
        ranges = std::make_unique<HeldRangeServer>(std::move(body));

        GstPlaybackBackend::Options options;
        // Played in real time, as on a device, so the position moves as it would.
        options.media.sink = media::MediaPlayerOptions::Sink::fake;
        options.media.sync = true;
        options.clock = &ticks;
        options.stallSeconds = 2;
        gst = std::make_shared<GstPlaybackBackend>(main, options);
        auto environment = baseEnvironment();
        environment.standardBackend = gst;
        environment.nowPlaying = nowPlaying;
        coordinator = PlaybackCoordinator::create(std::move(environment));
    }
    void TearDown() override {
        if (coordinator) coordinator->stopAndClear();
        coordinator.reset();
        main.drain();
        gst.reset();
        ranges.reset();
    }

    NavidromeClient rangeClient() const {
        return NavidromeClient{ranges->origin(), {kUser, kPassword}, {}, "lan", std::make_shared<http::HttpSession>()};
    }
    template <typename Predicate>
    bool drainUntil(Predicate done) {
        return testing::drainUntil(main, done, std::chrono::seconds(30));
    }
    /// Lets `count` ticks of half a second pass on the backend's clock and
    /// runs each on the main thread.
    void tick(int count) {
        for (int i = 0; i < count; ++i) {
            ticks.clock.waitForSleepers(1);
            const int before = ticks.sleeps.load();
            ticks.clock.advanceSeconds(0.5);
            // The ticker posts the tick before it sleeps again.
            ASSERT_TRUE(drainUntil([&] { return ticks.sleeps.load() > before; }));
            main.drain();
        }
    }
    void playTrack() {
        coordinator->replaceQueue({makeTrack("5f1d7c2a-8b3e-4a69-9c0d-2e7f6b4a1d38")}, 0, rangeClient(),
                                  capabilities());
        ASSERT_TRUE(drainUntil([&] { return snapshot().state == State::playing; }));
    }
    bool stalled() const { return logged("state=stalled"); }
    /// Waits until the pipeline has played everything before the held read
    /// and stands there; answers that position.
    double standingAtTheHeldRead() {
        const double hole = secondsAt(ranges->heldAt());
        double last = -1;
        EXPECT_TRUE(drainUntil([&] {
            const double now = gst->currentTime();
            const bool still = now > hole - 0.05 && now == last;
            last = now;
            return still;
        })) << "the pipeline never reached the held read at " << hole << " s";
        return last;
    }

    TempFolder folder;
    CountedClock ticks;
    std::unique_ptr<HeldRangeServer> ranges;
    std::shared_ptr<GstPlaybackBackend> gst;
};

TEST_F(SlowRanges, ASeekSlowerThanTheStallThresholdIsNoStallAndLands) {
    playTrack();
    ranges->holdNextReadFrom(byteAt(19));
    std::optional<bool> answer;
    coordinator->seek(20, [&](bool moved) { answer = moved; });
    ASSERT_TRUE(drainUntil([&] { return ranges->held() == 1; }));
    // Three seconds of ticks while the seek's read waits.
    tick(6);
    EXPECT_FALSE(stalled());
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(snapshot().state, State::playing);
    ranges->release();
    ASSERT_TRUE(drainUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(snapshot().state, State::playing);
    EXPECT_NEAR(snapshot().mediaPosition, 20, 0.01);
    // Sound goes on from the new place.
    ASSERT_TRUE(drainUntil([&] { return gst->currentTime() > 20.3; }));
    tick(2);
    // A tick publishes once the control thread has answered its question.
    EXPECT_TRUE(drainUntil([&] { return snapshot().mediaPosition > 20.3; })) << snapshot().mediaPosition;
    EXPECT_FALSE(stalled());
    EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
}

TEST_F(SlowRanges, AReadThatNeverComesIsAStallAndTheItemOpensAgainWhereItStood) {
    playTrack();
    // A read two seconds in, which the server never answers.
    ranges->holdNextReadFrom(byteAt(1));
    ASSERT_TRUE(drainUntil([&] { return ranges->held() == 1; }));
    standingAtTheHeldRead();
    // Ticks until the watchdog has seen the position stand for its
    // threshold: longer when the held read also holds the control thread's
    // position question, which then counts only once it has been open for
    // twice the threshold.
    for (int i = 0; i < 20 && !stalled(); ++i) tick(1);
    ASSERT_TRUE(drainUntil([&] { return stalled(); }));
    EXPECT_TRUE(logged("state=stalled action=reopen-item position="));
    ASSERT_TRUE(drainUntil([&] { return !coordinator->stallRecoveryInFlight(); }));
    EXPECT_EQ(snapshot().state, State::playing);
    const double from = snapshot().mediaPosition;
    EXPECT_GT(from, 0.5);
    ASSERT_TRUE(drainUntil([&] { return gst->currentTime() > from + 0.3; }));
    tick(2);
    EXPECT_TRUE(drainUntil([&] { return snapshot().mediaPosition > from + 0.3; })) << snapshot().mediaPosition;
    EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
    ranges->release();
}

TEST_F(SlowRanges, AServerGoneMidTrackFailsItAndPlayOnceItIsBackGoesOnWithARangeFromThere) {
    playTrack();
    ranges->holdNextReadFrom(byteAt(1));
    ASSERT_TRUE(drainUntil([&] { return ranges->held() == 1; }));
    ranges->refuse(true);
    const double stoppedAt = standingAtTheHeldRead();
    // Ticks until the watchdog has seen the position stand for its
    // threshold: longer when the held read also holds the control thread's
    // position question, which then counts only once it has been open for
    // twice the threshold.
    for (int i = 0; i < 20 && !stalled(); ++i) tick(1);
    ASSERT_TRUE(drainUntil([&] { return stalled(); }));
    // Opening the item again finds no server: the track ends as failed.
    ASSERT_TRUE(drainUntil([&] { return snapshot().state == State::failed; }));
    EXPECT_TRUE(snapshot().message.has_value());
    EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::paused);

    // The server is back; the read it held long ago goes out to nobody.
    ranges->release();
    ASSERT_TRUE(drainUntil([&] { return ranges->held() == 0; }));
    const auto served = ranges->servedStarts().size();
    ranges->refuse(false);
    coordinator->togglePlayPause();
    ASSERT_TRUE(drainUntil([&] { return snapshot().state == State::playing; }));
    EXPECT_NEAR(snapshot().mediaPosition, stoppedAt, 0.6);
    const auto starts = ranges->servedStarts();
    bool fromThere = false;
    for (std::size_t i = served; i < starts.size(); ++i)
        fromThere |= starts[i] >= byteAt(stoppedAt - 0.6) && starts[i] <= byteAt(stoppedAt + 0.6);
    EXPECT_TRUE(fromThere) << "no range read from " << stoppedAt << " s";
    ASSERT_TRUE(drainUntil([&] { return gst->currentTime() > stoppedAt + 0.3; }));
    EXPECT_EQ(nowPlaying->playbackState(), NowPlayingPlaybackState::playing);
}

}  // namespace
}  // namespace nadrel::testing

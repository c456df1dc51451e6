/*
 * Builds the surroundings a PlaybackCoordinator needs so that a test decides what happens and
 * when. SetUp() scripts two local servers and gives both fake backends an HTTP session; a test
 * then adjusts the fields, calls make() and drives the coordinator, reading the results from the
 * recorded calls, the server requests and the snapshot. Preparation results are posted to one
 * ManualExecutor, so they arrive when the test drains it, unless the test holds them and answers
 * itself. The free functions build tracks, albums, covers and sources whose ids agree with each
 * other.
 */
#pragma once

#include "../../Server/FakeSubsonicServer.hpp"

#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "tests/Support/FakeClock.hpp"
#include "tests/Support/ManualExecutor.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Platform/Http/UrlComponents.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nadrel::testing {

/// A backend that records what it is asked, fetches the stream URLs it is
/// given from the server (so the server sees them) and prepares its first
/// audio at once, or holds the preparation until the test answers it.
class FakeBackend final : public NadrelPlaybackBackend {
public:
    // The position asked for is kept for the test to inspect; answer() does not read it and
    // reports the start position it is given.
    struct Pending {
        double position;
        std::function<void(TimelinePreparation)> completion;
    };

    FakeBackend(std::string name, MainExecutor& main) : name_(std::move(name)), main_(main) {}

    // Time, length and status are plain fields the test sets. play() and pause() do not move time.
    double currentTime() const override { return time; }
    std::optional<double> duration() const override { return length; }
    PlaybackOutputStatus outputStatus() const override { return status; }
    std::optional<RangeFailure> lastRangeFailure() const override { return std::nullopt; }

    // The call and URL are recorded before the fetch, so they are there even if the fetch fails.
    // The custom headers are dropped and do not reach the server.
    void loadDirectStream(const std::string& url, const CustomHTTPHeaders&) override {
        calls.push_back("loadDirectStream");
        loadedURLs.push_back(url);
        fetch(url);
    }
    void loadTranscodedStream(const std::string& url, const CustomHTTPHeaders&) override {
        calls.push_back("loadTranscodedStream");
        loadedURLs.push_back(url);
        fetch(url);
    }
    // The path is recorded and never opened, so a test may name a file that does not exist.
    void loadLocalFile(const std::filesystem::path& file) override {
        calls.push_back("loadLocalFile");
        loadedFiles.push_back(file);
    }
    bool startPCMSource(std::shared_ptr<PCMSource>) override {
        calls.push_back("startPCMSource");
        return acceptsSource;
    }
    void play() override { calls.push_back("play"); }
    void pause() override { calls.push_back("pause"); }
    void stop() override { calls.push_back("stop"); }
    bool reopenItem() override {
        calls.push_back("reopenItem");
        return reopens;
    }

    // Records the position on both paths. A held request leaves scriptedFailures untouched; an
    // unheld one takes the front failure, if there is one. With one scripted failure and two
    // unheld requests, the first reports the error and the second succeeds.
    void prepareFirstTimelinePCM(double position, std::function<void(TimelinePreparation)> completion) override {
        preparedAt.push_back(position);
        if (holdPreparations) {
            pending.push_back({position, std::move(completion)});
            return;
        }
        TimelinePreparation result{position, nullptr};
        if (!scriptedFailures.empty()) {
            result.error = scriptedFailures.front();
            scriptedFailures.pop_front();
        }
        // Posted instead of called, so the caller has returned before its completion runs.
        main_.post([completion = std::move(completion), result] { completion(result); });
    }

    /// Answers the oldest held preparation.
    void answer(double startPosition, std::exception_ptr error = nullptr) {
        // Needs a held preparation, since front() on an empty deque is undefined. The entry leaves
        // the queue before its completion runs, because that completion may start another
        // preparation and push to the same queue. Here the completion runs inside the call, not
        // through the executor.
        auto next = std::move(pending.front());
        pending.pop_front();
        next.completion(TimelinePreparation{startPosition, error});
    }

    std::size_t count(const std::string& call) const {
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
    }

    std::string name_;
    MainExecutor& main_;
    double time = 0;
    std::optional<double> length;
    PlaybackOutputStatus status = PlaybackOutputStatus::standard();
    bool acceptsSource = true;
    bool holdPreparations = false;
    bool reopens = true;
    std::deque<Pending> pending;
    std::deque<std::exception_ptr> scriptedFailures;
    std::vector<std::string> calls;
    std::vector<std::string> loadedURLs;
    std::vector<std::filesystem::path> loadedFiles;
    std::vector<double> preparedAt;
    // Null until SetUp() or the test sets it. A backend the test creates later records its loads,
    // but the server sees no request from it.
    std::shared_ptr<http::HttpSession> fetchSession;

private:
    void fetch(const std::string& url) {
        if (!fetchSession) return;
        // A failed fetch is swallowed: whether a start fails is decided by scriptedFailures or
        // answer(), not by the network.
        try {
            fetchSession->perform(http::HttpRequest(url, 5));
        } catch (...) {
        }
    }
};

class FakeSleepWake final : public SleepWakeMonitor {
public:
    // The latest observer gets the notifications.
    std::shared_ptr<void> observe(std::function<void()> willSleep, std::function<void()> didWake) override {
        sleep = std::move(willSleep);
        wake = std::move(didWake);
        // The token is just a non-null handle. Releasing it does not clear sleep and wake, which
        // keep their callbacks until the next observe().
        return std::make_shared<int>(0);
    }
    std::function<void()> sleep;
    std::function<void()> wake;
};

/// A PCM source stand-in: the coordinator only hands sources on and never
/// looks inside, so a non-null pointer that keeps a token alive is enough.
inline std::shared_ptr<PCMSource> fakeSource() {
    auto token = std::make_shared<int>(0);
    // The aliasing constructor shares ownership of the int while pointing at its address as a
    // PCMSource. The last release frees the int and runs no PCMSource destructor; dereferencing
    // the pointer is not allowed.
    return std::shared_ptr<PCMSource>(token, reinterpret_cast<PCMSource*>(token.get()));
}

// The id and server match the ones makeTrack() writes, so its tracks belong to this album.
inline Album album(std::string artistName, std::string title) {
    Album value;
    value.id = "album";
    value.serverID = "server";
    value.artistName = std::move(artistName);
    value.title = std::move(title);
    return value;
}

/// The cover of an album of the server "server": a one-pixel picture whose
/// shade tells two loads of it apart.
inline NowPlayingArtwork coverOf(const std::string& albumID, std::uint8_t shade = 0) {
    // The identifier is built from server and album alone, so two shades give different pictures
    // under the same identifier.
    return NowPlayingArtwork{std::make_shared<const image::Image>(1, 1, std::vector<std::uint8_t>{shade, 40, 90, 255}),
                             NowPlayingArtwork::identifierOfAlbum("server", albumID)};
}

inline Track makeTrack(const std::string& id, std::int64_t number = 1, std::optional<std::string> codec = "flac") {
    Track track;
    track.id = id;
    track.albumID = "album";
    track.serverID = "server";
    track.title = "Title " + id;
    track.discNumber = 1;
    track.trackNumber = number;
    track.duration = 200;
    // Passing nullopt leaves the source format unset. Any other codec gets the same 44100, 16 and
    // 2, even "dsf".
    if (codec) track.sourceFormat = AudioFormatFacts{codec, 44100, 16, 2};
    return track;
}

// Member order matters: members are destroyed from the bottom up, so the coordinator goes before
// the executor, settings, clock and scheduler it was given as raw pointers.
struct CoordinatorFixture : ::testing::Test {
    static constexpr const char* kUser = "listener";
    static constexpr const char* kPassword = "secret-pw";

    ManualExecutor main;
    MemorySettings settings;
    FakeClock clock;
    ResourceScheduler scheduler{clock};
    // To swap a backend, assign it before make(), which hands the current pointers to the
    // coordinator.
    std::shared_ptr<FakeBackend> standard = std::make_shared<FakeBackend>("standard", main);
    std::shared_ptr<FakeBackend> exclusive = std::make_shared<FakeBackend>("exclusive", main);
    /// When set before make(), the Direct Output backend instead of the fake.
    std::shared_ptr<NadrelPlaybackBackend> exclusiveOverride;
    std::shared_ptr<MemoryNowPlayingCenter> nowPlaying = std::make_shared<MemoryNowPlayingCenter>();
    std::shared_ptr<FakeSleepWake> sleepWake = std::make_shared<FakeSleepWake>();
    FakeSubsonicServer server{kUser, kPassword};
    FakeSubsonicServer publicServer{kUser, kPassword};
    log::ScopedCapture capture;
    // Read each time a job arrives, so it can change after make(). When true, jobs wait in
    // blockingJobs until the test runs them.
    bool deferBlocking = false;
    std::deque<std::function<void()>> blockingJobs;
    std::vector<PlaybackCoordinator::AssetSourceRequest> assetRequests;
    std::shared_ptr<PlaybackCoordinator> coordinator;

    void SetUp() override {
        auto session = std::make_shared<http::HttpSession>();
        standard->fetchSession = session;
        exclusive->fetchSession = session;
        const std::string audio = "audio-bytes";
        // Both servers answer alike, so a stream loads by either route and the requests show which
        // one was used.
        for (auto* s : {&server, &publicServer}) {
            s->on("stream.view", FakeSubsonicServer::Reply{200, audio});
            s->on("getTranscodeStream.view", FakeSubsonicServer::Reply{200, audio});
        }
    }

    /// The fixture's executor, settings, clock, scheduler, backends and
    /// blocking runner; no desktop services.
    PlaybackCoordinator::Environment baseEnvironment() {
        PlaybackCoordinator::Environment environment;
        environment.main = &main;
        environment.settings = &settings;
        environment.mediaClock = &clock;
        environment.scheduler = &scheduler;
        environment.standardBackend = standard;
        environment.exclusiveBackend = exclusiveOverride ? exclusiveOverride : exclusive;
        environment.runBlocking = [this](std::function<void()> job) {
            if (deferBlocking)
                blockingJobs.push_back(std::move(job));
            else
                job();
        };
        return environment;
    }

    std::shared_ptr<PlaybackCoordinator> make() {
        auto environment = baseEnvironment();
        environment.nowPlaying = nowPlaying;
        // The same object receives the now-playing state and sends the remote commands, so
        // nowPlaying->send() reaches this coordinator.
        environment.remoteCommands = nowPlaying;
        environment.sleepWake = sleepWake;
        // Picks the highest value below the bound, 4 for a bound of 5, which makes random choices
        // repeatable.
        environment.random = [](std::uint64_t bound) { return bound - 1; };
        environment.connectFirstText = [] { return std::string("Connect to Navidrome before playing."); };
        environment.makeAssetSource = [this](const PlaybackCoordinator::AssetSourceRequest& request) {
            assetRequests.push_back(request);
            return fakeSource();
        };
        coordinator = PlaybackCoordinator::create(std::move(environment));
        return coordinator;
    }

    NavidromeClient client() const {
        return NavidromeClient{server.origin(), {kUser, kPassword}, {}, "lan", std::make_shared<http::HttpSession>()};
    }
    NavidromeClient publicClient() const {
        return NavidromeClient{publicServer.origin(), {kUser, kPassword}, {}, "public",
                               std::make_shared<http::HttpSession>()};
    }
    static ServerCapabilities capabilities(bool transcodeOffset = true) {
        ServerCapabilities caps;
        caps.protocolBaseline = ServerProtocolBaseline::openSubsonic;
        if (transcodeOffset) caps.extensions.insert("transcodeOffset");
        return caps;
    }
    static sorvan::SVStreamingPolicy policy(sorvan::SVStreamingFormat format, std::optional<std::int64_t> kbps) {
        sorvan::SVStreamingPolicy p = sorvan::SVStreamingPolicy::defaultPolicy();
        p.wifi = {format, kbps};
        return p;
    }

    // Needs make() first. The reference belongs to the current coordinator, so do not keep it
    // across a reset or another make().
    const PlaybackSession::Snapshot& snapshot() const { return coordinator->session().snapshot(); }

    void drain() {
        main.drain();
    }

    /// The query of every request the server received for an endpoint.
    static std::vector<std::map<std::string, std::string>> queries(const FakeSubsonicServer& s,
                                                                   const std::string& endpoint) {
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& request : s.requests())
            if (FakeSubsonicServer::endpointOf(request) == endpoint) out.push_back(request.query());
        return out;
    }
    // Splits by hand without percent-decoding: "x?id=a%20b&n=1&flag" gives id "a%20b" and n "1",
    // and drops "flag" for want of an equals sign. A repeated key keeps its last value.
    static std::map<std::string, std::string> queryOf(const std::string& url) {
        std::map<std::string, std::string> out;
        const auto at = url.find('?');
        if (at == std::string::npos) return out;
        std::string rest = url.substr(at + 1);
        std::size_t start = 0;
        // Start may equal the size after a trailing "&": for "a=1&" it reaches 4, substr gives an
        // empty item, and the loop ends.
        while (start <= rest.size()) {
            const auto end = rest.find('&', start);
            const auto item = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const auto eq = item.find('=');
            if (eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out;
    }
    bool logged(const std::string& text) const {
        for (const auto& line : capture.lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Wraps the message as an exception_ptr, the form scriptedFailures and answer() take.
    static std::exception_ptr failure(const std::string& message) {
        return std::make_exception_ptr(std::runtime_error(message));
    }
};

}  // namespace nadrel::testing

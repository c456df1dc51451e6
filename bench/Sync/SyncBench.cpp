// A full catalogue sync (20,000 albums, 5,000 artists) from the loopback
// fake server into a fresh index, beside the network floor: the same
// requests fetched by one curl process on one kept-alive connection; the
// same requests through the client without the index; and the page
// transactions and the commit on their own, to find the longest one. The
// SQLite floor beside them: the sqlite3 shell running the same staging
// inserts (one transaction per page) and the commit as set-based statements
// on a copy of the fresh index. And the main thread's view of a sync: while
// the sync runs on a worker, as in the program, the main thread keeps doing
// what it does between frames (the sync's progress reports, an album's
// track list, a search page, the recently played shelf), and the longest of
// those steps is reported. And the memory of a sync of a catalogue of long
// names, with the knowledge refresh after it.
#include "bench/Common/CurlReference.hpp"
#include "bench/Common/SqliteShellReference.hpp"
#include "Nadrel/Library/LibraryRepository.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "tests/Support/ManualExecutor.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"
#include "tests/Nadrel/Sync/FakeCatalogueServer.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

extern char** environ;

namespace nadrel {
namespace {

constexpr std::int64_t kAlbums = 20'000;
constexpr std::int64_t kArtists = 5'000;
constexpr std::int64_t kPage = LibraryRepository::kRemoteSyncPageSize;

class InlineExecutor final : public MainExecutor {
public:
    void post(std::function<void()> fn) override { fn(); }
    bool isCurrent() const override { return true; }
};

struct Fixture {
    Fixture() {
        setDefaultSettings(std::make_shared<MemorySettings>());
        log::setSink(std::make_shared<log::CapturingLogSink>());
    }
    testing::FakeCatalogueServer server{[] {
        testing::FakeCatalogueServer::Options options;
        options.username = "bench";
        options.password = "secret";
        options.albumCount = kAlbums;
        options.artistCount = kArtists;
        return options;
    }()};
    NavidromeClient client() const {
        return NavidromeClient{server.origin(), {"bench", "secret"}, {}, "lan", std::make_shared<http::HttpSession>()};
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

std::filesystem::path scratchFolder() {
    return std::filesystem::temp_directory_path() / ("nadrel-sync-bench-" + Uuid::random().toString());
}

// Resident-set high-water mark of the process in KiB (VmHWM), and its
// reset: writing 5 to clear_refs starts the mark again from the current size.
double residentPeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
    }
    return 0;
}
double residentNowKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    }
    return 0;
}
void resetResidentPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_FullSyncIntoFreshIndex(benchmark::State& state) {
    auto& f = fixture();
    ResourceScheduler scheduler;
    InlineExecutor main;
    double peakGrowthMiB = 0;
    std::int64_t albums = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = scratchFolder();
        auto database = std::make_shared<LibraryDatabase>(folder);
        LibraryRepository repository(database);
        const auto client = f.client();
        resetResidentPeak();
        const double before = residentNowKiB();
        state.ResumeTiming();

        std::int64_t reports = 0;
        repository.commitRemoteSync(client, "bench", scheduler, ResourcePriority::foregroundFreshness, nullptr,
                                    [&](const LibraryRepository::SyncProgress&) { ++reports; }, main);

        state.PauseTiming();
        peakGrowthMiB = std::max(peakGrowthMiB, (residentPeakKiB() - before) / 1024.0);
        albums = static_cast<std::int64_t>(database->albums(std::nullopt, "bench").size());
        if (albums != kAlbums || reports != kAlbums / kPage) state.SkipWithError("incomplete sync");
        database.reset();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    state.counters["albums"] = static_cast<double>(albums);
    state.counters["peak_rss_growth_MiB"] = peakGrowthMiB;
}

// The main thread during a full sync into an index that already holds the
// catalogue (the usual resync): the sync runs on a worker; the main thread
// drains the sync's progress reports and, about once a millisecond, reads
// what a window reads while the user browses. Each drain and each read is
// one step; the longest is what the user would notice as a stalled frame.
void BM_FullSyncMainThreadSteps(benchmark::State& state) {
    auto& f = fixture();
    ResourceScheduler scheduler;
    double longestMs = 0;
    double longestReadMs = 0;
    double longestProgressMs = 0;
    double longestIdleReadMs = 0;
    double longestTracksMs = 0;
    double longestSearchMs = 0;
    double longestRecentMs = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = scratchFolder();
        auto database = std::make_shared<LibraryDatabase>(folder);
        LibraryRepository repository(database);
        const auto client = f.client();
        {
            InlineExecutor inline_;
            repository.commitRemoteSync(client, "bench", scheduler, ResourcePriority::foregroundFreshness, nullptr,
                                        nullptr, inline_);
        }
        std::vector<Track> trackList;
        for (int number = 1; number <= 12; ++number) {
            Track track;
            track.id = "tr-" + std::to_string(number);
            track.albumID = "al-000100";
            track.serverID = "bench";
            track.title = "Track " + std::to_string(number);
            track.discNumber = 1;
            track.trackNumber = number;
            trackList.push_back(std::move(track));
        }
        database->replaceAlbumTracks(trackList, "al-000100", "bench");
        database->recordAlbumPlayed("al-000100", "bench");
        ManualExecutor main;
        // The same reads with no sync running: what the steps cost on their own.
        for (int turn = 0; turn < 300; ++turn) {
            const auto start = std::chrono::steady_clock::now();
            if (turn % 3 == 0) benchmark::DoNotOptimize(database->tracks("al-000100", "bench"));
            if (turn % 3 == 1)
                benchmark::DoNotOptimize(database->albums(std::string("Album 0001"), std::string("bench"), 50, 0));
            if (turn % 3 == 2) benchmark::DoNotOptimize(database->recentlyPlayedAlbums("bench", 20));
            longestIdleReadMs = std::max(
                longestIdleReadMs,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        state.ResumeTiming();

        std::atomic<bool> finished{false};
        std::exception_ptr failure;
        std::thread worker([&] {
            try {
                repository.commitRemoteSync(client, "bench", scheduler, ResourcePriority::foregroundFreshness, nullptr,
                                            [](const LibraryRepository::SyncProgress&) {}, main);
            } catch (...) {
                failure = std::current_exception();
            }
            finished = true;
        });
        const auto timed = [&](double& longestOfKind, const auto& step, double* longestRead = nullptr) {
            const auto start = std::chrono::steady_clock::now();
            step();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            longestOfKind = std::max(longestOfKind, ms);
            if (longestRead) *longestRead = std::max(*longestRead, ms);
            longestMs = std::max(longestMs, ms);
            ++steps;
        };
        for (std::int64_t turn = 0; !finished; ++turn) {
            timed(longestProgressMs, [&] { main.drain(); });
            switch (turn % 3) {
            case 0:
                timed(
                    longestTracksMs, [&] { benchmark::DoNotOptimize(database->tracks("al-000100", "bench")); },
                    &longestReadMs);
                break;
            case 1:
                timed(
                    longestSearchMs,
                    [&] {
                        benchmark::DoNotOptimize(
                            database->albums(std::string("Album 0001"), std::string("bench"), 50, 0));
                    },
                    &longestReadMs);
                break;
            default:
                timed(
                    longestRecentMs,
                    [&] { benchmark::DoNotOptimize(database->recentlyPlayedAlbums("bench", 20)); }, &longestReadMs);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
        main.drain();

        state.PauseTiming();
        if (failure) state.SkipWithError("sync failed");
        database.reset();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    state.counters["longest_main_step_ms"] = longestMs;
    state.counters["longest_read_ms"] = longestReadMs;
    state.counters["longest_progress_drain_ms"] = longestProgressMs;
    state.counters["longest_idle_read_ms"] = longestIdleReadMs;
    state.counters["longest_tracks_ms"] = longestTracksMs;
    state.counters["longest_search_page_ms"] = longestSearchMs;
    state.counters["longest_recent_ms"] = longestRecentMs;
    state.counters["steps"] = static_cast<double>(steps);
}

// The network floor: ping, extensions, artists and every album page
// (the empty one included), fetched by one curl process over one connection.
void BM_NetworkFloorCurl(benchmark::State& state) {
    auto& f = fixture();
    const auto client = f.client();
    const auto config = scratchFolder().string() + ".curl";
    {
        std::ofstream out(config);
        const auto fetch = [&](const std::string& endpoint, const NavidromeParameters& parameters) {
            out << "url = \"" << client.endpointURL(endpoint, parameters) << "\"\noutput = \"/dev/null\"\n";
        };
        fetch("ping.view", {});
        fetch("getOpenSubsonicExtensions.view", {});
        fetch("getArtists.view", {});
        for (std::int64_t offset = 0; offset <= kAlbums; offset += kPage) {
            fetch("getAlbumList2.view", {{"type", "alphabeticalByName"},
                                         {"offset", std::to_string(offset)},
                                         {"size", std::to_string(kPage)}});
        }
    }
    for (auto _ : state) {
        if (!nadrel::bench::runCurlConfig(config, state)) break;
    }
    std::filesystem::remove(config);
    state.counters["requests"] = static_cast<double>(3 + kAlbums / kPage + 1);
}

// Between the two: the same requests through our client, decoded into
// values, with no index work.
void BM_FetchAndDecodeOnly(benchmark::State& state) {
    auto& f = fixture();
    const auto client = f.client();
    std::int64_t albums = 0;
    for (auto _ : state) {
        albums = 0;
        client.probeCapabilities();
        benchmark::DoNotOptimize(client.artists(std::string("bench")));
        for (std::int64_t offset = 0;; offset += kPage) {
            const auto page = client.albumPage(offset, kPage, std::string("bench")).value;
            if (page.empty()) break;
            albums += static_cast<std::int64_t>(page.size());
        }
    }
    state.counters["albums"] = static_cast<double>(albums);
}

// The staging transactions of one sync on their own (pages fetched
// beforehand), then the commit: the longest page transaction is what keeps
// the index's write lock from the rest of the program.
void BM_PageTransactionsAndCommit(benchmark::State& state) {
    auto& f = fixture();
    const auto client = f.client();
    const auto artists = client.artists(std::string("bench")).value;
    std::vector<std::vector<Album>> pages;
    for (std::int64_t offset = 0; offset < kAlbums; offset += kPage)
        pages.push_back(client.albumPage(offset, kPage, std::string("bench")).value);
    double longestMs = 0;
    double commitMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder = scratchFolder();
        auto database = std::make_shared<LibraryDatabase>(folder);
        database->recoverInterruptedRuns();
        const auto run = database->beginSyncRun(std::string("bench"));
        state.ResumeTiming();
        std::int64_t next = 0;
        for (std::size_t index = 0; index < pages.size(); ++index) {
            next += static_cast<std::int64_t>(pages[index].size());
            const auto start = std::chrono::steady_clock::now();
            database->stagePage(pages[index], index == 0 ? artists : std::vector<Artist>{}, run, next);
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
        }
        const auto start = std::chrono::steady_clock::now();
        database->commitStagedCatalog(run);
        commitMs = std::max(commitMs,
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        database.reset();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    state.counters["longest_page_txn_ms"] = longestMs;
    state.counters["commit_ms"] = commitMs;
}

// The SQLite floor of the index work: the staged rows as literal INSERT
// statements, one transaction per page with its checkpoint update, then the
// commit as set-based statements, all run by the sqlite3 shell on a copy of
// the fresh index with its sync run already begun.
std::string hexOf(const std::string& bytes) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

void BM_StagingAndCommit_sqlite3Shell(benchmark::State& state) {
    auto& f = fixture();
    const auto client = f.client();
    const auto artists = client.artists(std::string("bench")).value;
    std::vector<std::vector<Album>> pages;
    for (std::int64_t offset = 0; offset < kAlbums; offset += kPage)
        pages.push_back(client.albumPage(offset, kPage, std::string("bench")).value);
    const auto folder = scratchFolder();
    std::string run;
    {
        LibraryDatabase database(folder);
        run = database.beginSyncRun(std::string("bench"));
    }
    std::string script;
    std::int64_t next = 0;
    for (std::size_t index = 0; index < pages.size(); ++index) {
        script += "BEGIN IMMEDIATE;\n";
        for (const auto& album : pages[index])
            script += "INSERT INTO staging_albums(run_id,payload) VALUES('" + run + "',X'" +
                      hexOf(json::dump(json::encode(album))) + "');\n";
        if (index == 0) {
            for (const auto& artist : artists)
                script += "INSERT INTO staging_artists(run_id,payload) VALUES('" + run + "',X'" +
                          hexOf(json::dump(json::encode(artist))) + "');\n";
        }
        next += static_cast<std::int64_t>(pages[index].size());
        script += "UPDATE sync_runs SET checkpoint=" + std::to_string(next) + ", updated_at=0 WHERE id='" + run +
                  "';\nCOMMIT;\n";
    }
    script +=
        "BEGIN IMMEDIATE;\n"
        "SELECT payload FROM staging_albums WHERE run_id='" + run + "';\n"
        "SELECT payload FROM staging_artists WHERE run_id='" + run + "';\n" + bench::commitStagedScript("bench", run) +
        "COMMIT;\n";
    for (auto _ : state) state.SetIterationTime(bench::runShell(folder / "library.sqlite", script));
    std::filesystem::remove_all(folder);
    state.counters["albums"] = static_cast<double>(next);
}

// The memory of one sync of a catalogue of long names (20,000 albums named
// with 20,000 bytes each, some 400 MB of album pages) into a fresh index,
// then the knowledge refresh that follows it in the program: the process's
// resident peak and what stays resident after each, beside the reply bytes.
// The pages are made as they are asked for, so the loopback server holds
// one page at a time.
constexpr std::int64_t kFatAlbums = 20'000;
constexpr std::size_t kFatNameBytes = 20'000;

std::string fatAlbumPage(std::int64_t offset, std::int64_t size) {
    static const std::string padding(kFatNameBytes, 'n');
    std::string body = R"("albumList2":{"album":[)";
    const std::int64_t end = std::min(kFatAlbums, offset + size);
    for (std::int64_t index = offset; index < end; ++index) {
        if (index > offset) body += ',';
        const std::string id = testing::FakeCatalogueServer::albumID(index);
        body += R"({"id":")" + id + R"(","name":")" + id + padding + R"(","artist":"Artist )" +
                std::to_string(index % 100) + R"(","artistId":"ar-)" + std::to_string(index % 100) +
                R"(","year":1994,"genre":"Jazz","songCount":9,"duration":1800})";
    }
    return testing::FakeSubsonicServer::ok(body + "]}");
}

void BM_FatNameSyncMemory(benchmark::State& state) {
    testing::FakeCatalogueServer::Options options;
    options.username = "bench";
    options.password = "secret";
    options.artistCount = 100;
    testing::FakeCatalogueServer server(options);
    std::atomic<std::int64_t> replyBytes{0};
    server.override("getAlbumList2", [&](const http::LoopbackRequest& request) {
        auto body = fatAlbumPage(std::stoll(request.query().at("offset")), std::stoll(request.query().at("size")));
        replyBytes += static_cast<std::int64_t>(body.size());
        return std::optional<testing::FakeCatalogueServer::Reply>(testing::FakeCatalogueServer::Reply{200, std::move(body)});
    });
    const NavidromeClient client{server.origin(), {"bench", "secret"}, {}, "lan", std::make_shared<http::HttpSession>()};
    ResourceScheduler scheduler;
    InlineExecutor main;
    double baselineMiB = 0, syncPeakMiB = 0, afterCommitMiB = 0, refreshPeakMiB = 0, afterRefreshMiB = 0;
    std::int64_t albums = 0;
    for (auto _ : state) {
        state.PauseTiming();
        replyBytes = 0;
        const auto folder = scratchFolder();
        auto database = std::make_shared<LibraryDatabase>(folder);
        LibraryRepository repository(database);
        resetResidentPeak();
        baselineMiB = residentNowKiB() / 1024.0;
        state.ResumeTiming();

        repository.commitRemoteSync(client, "bench", scheduler, ResourcePriority::foregroundFreshness, nullptr,
                                    [](const LibraryRepository::SyncProgress&) {}, main);
        state.PauseTiming();
        syncPeakMiB = residentPeakKiB() / 1024.0;
        afterCommitMiB = residentNowKiB() / 1024.0;
        resetResidentPeak();
        state.ResumeTiming();

        database->refreshKnowledge(std::string("bench"));
        state.PauseTiming();
        refreshPeakMiB = residentPeakKiB() / 1024.0;
        afterRefreshMiB = residentNowKiB() / 1024.0;
        albums = static_cast<std::int64_t>(database->albums(std::nullopt, "bench").size());
        if (albums != kFatAlbums) state.SkipWithError("incomplete sync");
        database.reset();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    const double replyMiB = static_cast<double>(replyBytes.load()) / (1024.0 * 1024.0);
    state.counters["albums"] = static_cast<double>(albums);
    state.counters["reply_MiB"] = replyMiB;
    state.counters["baseline_rss_MiB"] = baselineMiB;
    state.counters["sync_peak_rss_MiB"] = syncPeakMiB;
    state.counters["rss_after_commit_MiB"] = afterCommitMiB;
    state.counters["sync_peak_per_reply"] = syncPeakMiB / replyMiB;
    state.counters["after_commit_per_reply"] = afterCommitMiB / replyMiB;
    state.counters["refresh_peak_rss_MiB"] = refreshPeakMiB;
    state.counters["rss_after_refresh_MiB"] = afterRefreshMiB;
}

BENCHMARK(BM_FullSyncIntoFreshIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FullSyncMainThreadSteps)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NetworkFloorCurl)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FetchAndDecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PageTransactionsAndCommit)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StagingAndCommit_sqlite3Shell)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_FatNameSyncMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace nadrel

BENCHMARK_MAIN();

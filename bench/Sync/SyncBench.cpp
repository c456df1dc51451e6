// A full catalogue sync (20,000 albums, 5,000 artists) from the loopback
// fake server into a fresh index, beside the network floor: the same
// requests fetched by one curl process on one kept-alive connection; the
// same requests through the client without the index; and the page
// transactions and the commit on their own, to find the longest one.
#include "bench/Common/CurlReference.hpp"
#include "Nadrel/Library/LibraryRepository.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"
#include "tests/Nadrel/Sync/FakeCatalogueServer.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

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
            const auto page = client.albumPage(offset, kPage, std::string("bench"));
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
    const auto artists = client.artists(std::string("bench"));
    std::vector<std::vector<Album>> pages;
    for (std::int64_t offset = 0; offset < kAlbums; offset += kPage)
        pages.push_back(client.albumPage(offset, kPage, std::string("bench")));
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

BENCHMARK(BM_FullSyncIntoFreshIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NetworkFloorCurl)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FetchAndDecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PageTransactionsAndCommit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace nadrel

BENCHMARK_MAIN();

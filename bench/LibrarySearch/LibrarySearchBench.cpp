// The audio core's library search index on a generated library of 100,000
// tracks, 10,000 albums and 3,000 artists in mixed scripts (fixed seed):
// rebuild time and resident-set growth, uncached ASCII queries of one to
// three words (p50 and p95), a cache hit, a non-ASCII query that scores every
// entry, and how long a cancelled rebuild takes to give up. The lists are
// flat: artists carry no albums and albums no tracks, so memory counts each
// track once.

#include "SorvanCore/LibrarySearch/SVCoreLibrarySearchIndex.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <ctime>
#include <string>
#include <vector>

namespace sorvan {
namespace {

// Measures building, searching and cancelling an SVCoreLibrarySearchIndex over one generated
// library that is created on first use and then only read. The query benchmarks share a single
// index built once, whereas the rebuild and cancellation benchmarks make a new index per iteration
// and watch its progress through a checkpoint callback. Index work runs away from the calling
// thread, which waits for the result, so the benchmarks report real time and searches also record
// the CPU time of the whole process.
constexpr int kArtists = 3000;
constexpr int kAlbums = 10000;
constexpr int kTracksPerAlbum = 10;
constexpr std::uint32_t kSeed = 20261216;

const char* const kWords[] = {
    "love", "night", "blue", "river", "gold", "dream", "fire", "road", "heart", "light", "song", "city", "summer",
    "rain", "moon", "star", "time", "home", "wild", "dance", "silver", "ocean", "ghost", "echo", "paper", "glass",
    "winter", "garden", "machine", "velvet", "electric", "shadow", "morning", "desert", "island", "Caf\u00E9",
    "Beyonc\u00E9", "S\u00E9ance", "M\u00F6tley", "Bj\u00F6rk", "na\u00EFve", "\u00C9t\u00E9", "Stra\u00DFe",
    "\u041B\u044E\u0431\u043E\u0432\u044C", "\u041D\u043E\u0447\u044C", "\u0396\u03C9\u03AE",
    "\u6771\u4EAC\u4E8B\u5909", "\u6559\u80B2", "\u65E5\u672C\u8A9E", "\uC0AC\uB791", "\u30CF\u30FC\u30C8",
    "\u0645\u062D\u0628\u0629", "\u05E9\u05DC\u05D5\u05DD"};
// Splits kWords by position: the ASCII benchmark draws from below this index and the full-scan
// benchmark from this index up. A new ASCII word must go into the first part and raise the number.
constexpr std::size_t kAsciiWords = 35;  // the first 35 words are plain ASCII

std::string phrase(std::mt19937& random, int words) {
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i > 0) out += ' ';
        out += kWords[pick(random)];
    }
    return out;
}

struct Library {
    std::vector<SVCoreLibraryArtist> artists;
    std::vector<SVCoreLibraryAlbum> albums;
    std::vector<SVCoreLibraryTrack> tracks;
};

// The lambda runs once, on the first call, and all benchmarks read the same const result. The
// order of the random draws is part of the data: an extra draw changes everything generated after
// it.
const Library& library() {
    static const Library generated = [] {
        std::mt19937 random(kSeed);
        std::uniform_int_distribution<int> words(1, 3);
        Library out;
        for (int i = 0; i < kArtists; ++i)
            out.artists.push_back({"ar" + std::to_string(i), phrase(random, words(random)), "", {}});
        std::uniform_int_distribution<int> artistOf(0, kArtists - 1);
        for (int a = 0; a < kAlbums; ++a) {
            // The reference stays valid because no artist is added after this point. Artists are
            // drawn at random, so some may have several albums and others none.
            const auto& artist = out.artists[static_cast<std::size_t>(artistOf(random))];
            SVCoreLibraryAlbum album{"al" + std::to_string(a), phrase(random, words(random)), artist.name, "Rock",
                                     2000, {}};
            for (int t = 0; t < kTracksPerAlbum; ++t) {
                SVCoreLibraryTrack track;
                track.id = album.id + "-" + std::to_string(t);
                track.url = "file:///music/" + track.id + ".flac";
                track.title = phrase(random, words(random) + 1);
                track.artist = artist.name;
                track.album = album.title;
                track.albumArtist = artist.name;
                track.genre = album.genre;
                track.year = album.year;
                track.trackNumber = t + 1;
                track.discNumber = 1;
                track.duration = 200;
                track.technicalInfo =
                    SVCoreAudioTechnicalInfo{"flac", "flac", 44100, 2, 16, 200, std::nullopt, true, false, {}};
                out.tracks.push_back(std::move(track));
            }
            // The album is moved only after its track loop, which still reads its id, title, genre
            // and year.
            out.albums.push_back(std::move(album));
        }
        return out;
    }();
    return generated;
}

// Looks for a line that begins with the field name, colon included, and converts what follows;
// stod skips the leading blanks and stops before the unit. If nothing matches, the result is 0.
double residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size()));
    return 0;
}
// Writing 5 sets the kernel's peak mark, VmHWM, back to the current resident size. Otherwise an
// earlier, higher peak of the process would be counted as growth. The temporary stream is flushed
// and closed at the end of the statement.
void resetResidentPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Blocks until the build has ended and returns whether its result was installed.
bool rebuild(SVCoreLibrarySearchIndex& index, std::uint64_t revision, std::stop_token stop = {}) {
    const Library& l = library();
    return index.rebuild(revision, l.artists, l.albums, l.tracks, std::move(stop)).get();
}

SVCoreLibrarySearchIndex& builtIndex() {
    static SVCoreLibrarySearchIndex index;
    // The second static makes the build happen once, after the index is constructed, however many
    // benchmarks call this.
    static const bool built = rebuild(index, 1);
    (void)built;
    return index;
}

// Also the longest stretch between two checkpoints: how long a search or a
// cancellation can wait behind one piece of the build.
void BM_Rebuild(benchmark::State& state) {
    const Library& l = library();
    double peakGrowthMiB = 0;
    double longestPieceMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::chrono::steady_clock::time_point> checkpoints;
        // Reserved ahead so that the first 1,024 checkpoints are recorded without the vector
        // reallocating, which would add to the times and the memory being measured.
        checkpoints.reserve(1024);
        auto index = std::make_unique<SVCoreLibrarySearchIndex>(
            [&](librarysearch::CheckpointKind, std::int64_t) {
                checkpoints.push_back(std::chrono::steady_clock::now());
            });
        auto artists = l.artists;
        auto albums = l.albums;
        auto tracks = l.tracks;
        resetResidentPeak();
        // Read after the three lists were copied, so those copies belong to the baseline and the
        // growth shows what the build adds.
        const double before = residentKiB("VmRSS:");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const bool installed = index->rebuild(1, std::move(artists), std::move(albums), std::move(tracks)).get();
        state.PauseTiming();
        peakGrowthMiB = std::max(peakGrowthMiB, (residentKiB("VmHWM:") - before) / 1024.0);
        // The first piece runs from the start of the build to the first checkpoint, later ones
        // from checkpoint to checkpoint. Checkpoints at 3, 10 and 12 ms give pieces of 3, 7 and 2
        // ms, so 7 is kept. Time after the last checkpoint is not included.
        auto previous = start;
        for (const auto& at : checkpoints) {
            longestPieceMs = std::max(longestPieceMs, std::chrono::duration<double, std::milli>(at - previous).count());
            previous = at;
        }
        if (!installed) state.SkipWithError("rebuild not installed");
        // The index is destroyed while the clock is paused, so freeing it does not count as
        // rebuild time.
        index.reset();
        state.ResumeTiming();
    }
    state.counters["peak_rss_growth_MiB"] = peakGrowthMiB;
    state.counters["longest_piece_ms"] = longestPieceMs;
}
BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// CPU time of the whole process; the caller waits blocked while the index's
// queue works, so a search's difference is the search's own work, whatever
// else runs on the machine.
double processCpuMs() {
    timespec now{};
    // This clock adds up the CPU time of all threads in the process, so it includes work done on
    // the index's queue and leaves out time spent waiting.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Every query is new to the cache: more distinct queries than it holds, in a
// fixed rotation, so each one was evicted before it comes round again.
void runUncached(benchmark::State& state, const std::vector<std::string>& queries) {
    auto& index = builtIndex();
    std::vector<double> millis;
    std::vector<double> cpuMillis;
    std::size_t next = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuMs();
        const auto start = std::chrono::steady_clock::now();
        const auto results = index.search(queries[next++ % queries.size()]);
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpuMillis.push_back(processCpuMs() - cpuStart);
        found += results.artists.size() + results.albums.size() + results.tracks.size();
        benchmark::DoNotOptimize(results);
    }
    std::sort(millis.begin(), millis.end());
    std::sort(cpuMillis.begin(), cpuMillis.end());
    const auto at = [](const std::vector<double>& sorted, double q) {
        // Takes the sample at the rounded-down position without interpolating. With 3,000 samples,
        // p95 is position 0.95 * 2999 = 2849.05, so 2849. At least one sample is required.
        return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
    };
    state.counters["p50_ms"] = at(millis, 0.50);
    state.counters["p95_ms"] = at(millis, 0.95);
    state.counters["cpu_p50_ms"] = at(cpuMillis, 0.50);
    state.counters["cpu_p95_ms"] = at(cpuMillis, 0.95);
    state.counters["results_per_query"] = static_cast<double>(found) / static_cast<double>(millis.size());
}

void BM_UncachedAsciiQuery(benchmark::State& state) {
    // A different seed from the library's, so the queries do not follow the sequence that produced
    // its titles.
    std::mt19937 random(kSeed + 1);
    std::uniform_int_distribution<std::size_t> word(0, kAsciiWords - 1);
    std::uniform_int_distribution<int> count(1, 3);
    std::uniform_int_distribution<int> clip(3, 8);
    std::vector<std::string> queries;
    while (queries.size() < 300) {
        std::string query;
        for (int i = count(random); i > 0; --i) {
            std::string w = kWords[word(random)];
            // Half the words are typed only partly, as while typing.
            if (random() % 2) w = w.substr(0, static_cast<std::size_t>(clip(random)));
            query += (query.empty() ? "" : " ") + w;
        }
        // A repeated query is dropped and the loop goes on until 300 different ones exist, because
        // a duplicate within one round might be answered from the cache.
        if (std::find(queries.begin(), queries.end(), query) == queries.end()) queries.push_back(query);
    }
    runUncached(state, queries);
}
BENCHMARK(BM_UncachedAsciiQuery)->Unit(benchmark::kMicrosecond)->Iterations(3000)->UseRealTime();

void BM_NonAsciiFullScan(benchmark::State& state) {
    std::vector<std::string> queries;
    // Each of the 18 non-ASCII words is searched alone and together with an ASCII word, which
    // makes 36 queries.
    for (std::size_t w = kAsciiWords; w < std::size(kWords); ++w) {
        queries.push_back(kWords[w]);
        queries.push_back(std::string(kWords[w]) + " love");
    }
    runUncached(state, queries);
}
BENCHMARK(BM_NonAsciiFullScan)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

void BM_CacheHit(benchmark::State& state) {
    auto& index = builtIndex();
    // Puts the answer into the cache before timing begins, so that the first iteration is a hit as
    // well.
    index.search("love night");
    for (auto _ : state) benchmark::DoNotOptimize(index.search("love night"));
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A stop requested while the build works through its first piece of tracks:
// the time until the rebuild gives false is at most one 512-track piece.
void BM_CancellationLatency(benchmark::State& state) {
    double worstMs = 0;
    double totalMs = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The promise and the flag are declared before the index, whose callback refers to them,
        // so they are destroyed after it.
        std::promise<void> inTracks;
        std::atomic<bool> signalled = false;
        SVCoreLibrarySearchIndex index([&](librarysearch::CheckpointKind kind, std::int64_t) {
            // exchange lets only the first track checkpoint through. Setting the promise a second
            // time would throw a future_error.
            if (kind == librarysearch::CheckpointKind::track && !signalled.exchange(true)) inTracks.set_value();
        });
        std::stop_source stop;
        const Library& l = library();
        auto result = index.rebuild(2, l.artists, l.albums, l.tracks, stop.get_token());
        // Holds the stop request back until tracks are being processed. With no track checkpoint
        // this would wait forever, so the library must contain tracks.
        inTracks.get_future().wait();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        stop.request_stop();
        const bool installed = result.get();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        // A result of true means the build finished despite the stop, so its time would not be a
        // cancellation time.
        if (installed) state.SkipWithError("cancelled rebuild installed");
        worstMs = std::max(worstMs, ms);
        totalMs += ms;
        ++runs;
        state.ResumeTiming();
    }
    state.counters["mean_ms"] = totalMs / static_cast<double>(runs);
    state.counters["worst_ms"] = worstMs;
}
BENCHMARK(BM_CancellationLatency)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace sorvan

BENCHMARK_MAIN();

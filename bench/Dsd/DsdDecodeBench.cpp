// Decoding speed of the DSD-to-PCM decoder as a multiple of real time, beside
// ffmpeg's own DSD decoder on the same file (`ffmpeg -threads 1 -i file.dsf
// -f null -`, one thread, run as a process, so its start-up is included).
// Files are stereo DSF, 10 s of a 1 kHz tone, written once to a temporary
// folder by the test fixture writer.

#include "SorvanCore/DSD/SVCoreDSDPCMDecoder.hpp"
#include "tests/SorvanCore/DSD/DsdFixtureWriter.hpp"
#include "tests/SorvanCore/DSD/ExternalTool.hpp"
#include "tests/SorvanCore/DSD/TempFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

namespace {

constexpr double kSeconds = 10.0;

struct Fixtures {
    sorvan::testing::TempFolder folder;
    std::map<int, std::filesystem::path> files;
};

Fixtures& fixtures() {
    static Fixtures shared;
    return shared;
}

/// The stereo DSF file for DSD64 × multiple, made on first use.
const std::filesystem::path& fileFor(int multiple) {
    auto& all = fixtures();
    if (auto it = all.files.find(multiple); it != all.files.end()) return it->second;
    const std::int64_t rate = 2'822'400LL * multiple;
    const auto samples = static_cast<std::uint64_t>(kSeconds * static_cast<double>(rate));
    const auto channels = sorvan::testing::sineChannels(2, rate, samples);
    const auto path = all.folder / ("dsd" + std::to_string(64 * multiple) + ".dsf");
    sorvan::testing::writeFile(path, sorvan::testing::makeDsf(channels, samples, {.sampleRate = rate}));
    return all.files.emplace(multiple, path).first->second;
}

void ours16(benchmark::State& state) {
    const auto& path = fileFor(static_cast<int>(state.range(0)));
    std::int64_t frames = 0;
    for (auto _ : state) {
        std::size_t bytes = 0;
        frames = sorvan::SVCoreDSDPCMDecoder::decode(path, std::nullopt, std::nullopt, {},
                                                     [&](std::span<const std::uint8_t> chunk) { bytes += chunk.size(); })
                     .decodedFrameCount;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["xRealtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames"] = static_cast<double>(frames);
}

void oursFloat(benchmark::State& state) {
    const auto& path = fileFor(static_cast<int>(state.range(0)));
    std::int64_t frames = 0;
    for (auto _ : state) {
        std::size_t bytes = 0;
        frames = sorvan::SVCoreDSDPCMDecoder::decodeFloat32(path, std::nullopt, std::nullopt, std::nullopt, {},
                                                            [&](std::span<const std::uint8_t> chunk) { bytes += chunk.size(); })
                     .decodedFrameCount;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["xRealtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames"] = static_cast<double>(frames);
}

void ffmpegReference(benchmark::State& state) {
    if (!sorvan::testing::toolExists("ffmpeg")) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    const auto& path = fileFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = sorvan::testing::runTool(
            {"ffmpeg", "-hide_banner", "-nostats", "-threads", "1", "-i", path.string(), "-f", "null", "-"});
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result || result->exitCode != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(elapsed);
    }
    state.counters["xRealtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(ours16)->Name("Ours/PCM16")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(oursFloat)->Name("Ours/Float32")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(ffmpegReference)->Name("Ffmpeg/NullSink")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

BENCHMARK_MAIN();

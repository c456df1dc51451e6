// DoP throughput and level figures, run from the release preset:
//   build/release/bench/DoP/DoPBench
// - Downmodulation DSD256→DSD128 and DSD512→DSD128, stereo, fed in 4096-byte
//   pieces as the canonical reader does; "x_realtime" is seconds of audio
//   per second of work.
// - The canonical reader on DSF and DFF files (page-cached), in MB/s of
//   payload, beside the plain byte-source read of the same payload (the I/O
//   ceiling the reader's de-interleaving and bit mirroring add to).
// - What downmodulation to DSD128 does to 1 kHz tones made at DSD256 (one
//   stage) and DSD512 (two stages): level and in-band SINAD after decoding
//   with the production decoder, beside the source decoded directly.

#include "Platform/Log/LogSink.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"
#include "SorvanCore/DSD/SVCoreFileByteSource.hpp"
#include "SorvanCore/DoP/SVCoreCanonicalDSDReader.hpp"
#include "SorvanCore/DoP/SVCoreDSDDownmodulator.hpp"
#include "tests/SorvanCore/DSD/DsdFixtureWriter.hpp"
#include "tests/SorvanCore/DSD/TempFolder.hpp"
#include "tests/SorvanCore/DSD/ToneFit.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using sorvan::testing::Bytes;

std::vector<Bytes> randomChannels(std::size_t channels, std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Bytes> out(channels, Bytes(bytes));
    for (auto& channel : out)
        for (auto& byte : channel) byte = static_cast<std::uint8_t>(random());
    return out;
}

// One second of stereo DSD at `rate`, downmodulated by `ratio` in 4096-byte
// pieces per channel.
void downmodulate(benchmark::State& state, std::int64_t rate, std::int64_t ratio) {
    const auto bytesPerChannel = static_cast<std::size_t>(rate / 8);
    // A real modulated tone rather than noise, so the quantiser sees music-like input.
    std::vector<Bytes> input;
    for (int c = 0; c < 2; ++c)
        input.push_back(sorvan::testing::modulateSine(1000.0, 0.25, 0.3 * c, rate, bytesPerChannel * 8));
    constexpr std::size_t kPiece = 4096;
    std::vector<std::vector<Bytes>> pieces;
    for (std::size_t at = 0; at < bytesPerChannel; at += kPiece) {
        std::vector<Bytes> piece;
        for (const auto& channel : input)
            piece.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(at),
                               channel.begin() + static_cast<std::ptrdiff_t>(std::min(at + kPiece, bytesPerChannel)));
        pieces.push_back(std::move(piece));
    }
    auto down = sorvan::SVCoreDSDDownmodulator::make(2, ratio);
    for (auto _ : state) {
        for (const auto& piece : pieces) benchmark::DoNotOptimize(down->process(piece, false));
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * static_cast<std::int64_t>(bytesPerChannel));
}

void BM_Downmodulate_DSD256_to_DSD128(benchmark::State& state) { downmodulate(state, 11'289'600, 2); }
void BM_Downmodulate_DSD512_to_DSD128(benchmark::State& state) { downmodulate(state, 22'579'200, 4); }
BENCHMARK(BM_Downmodulate_DSD256_to_DSD128)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Downmodulate_DSD512_to_DSD128)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Ten seconds of stereo DSD64 in each container.
struct ReaderFiles {
    sorvan::testing::TempFolder folder;
    std::filesystem::path dsf = folder / "bench.dsf";
    std::filesystem::path dff = folder / "bench.dff";
    ReaderFiles() {
        const auto channels = randomChannels(2, 2'822'400 / 8 * 10, 1);
        sorvan::testing::writeFile(dsf, sorvan::testing::makeDsf(channels, channels[0].size() * 8));
        sorvan::testing::writeFile(dff, sorvan::testing::makeDff(channels));
    }
};

ReaderFiles& readerFiles() {
    static ReaderFiles files;
    return files;
}

void canonicalRead(benchmark::State& state, const std::filesystem::path& path) {
    const auto info = sorvan::SVCoreDSDHeaderParser::parse(path);
    for (auto _ : state) {
        sorvan::SVCoreCanonicalDSDReader reader(path, info);
        while (auto buffers = reader.readCanonicalBytes(4096)) benchmark::DoNotOptimize(buffers);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(info.dataLength));
}

void plainRead(benchmark::State& state, const std::filesystem::path& path) {
    const auto info = sorvan::SVCoreDSDHeaderParser::parse(path);
    for (auto _ : state) {
        sorvan::SVCoreFileByteSource source(path);
        for (std::uint64_t at = 0; at < info.dataLength; at += 0x20000)
            benchmark::DoNotOptimize(source.read(info.dataOffset + at, 0x20000));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(info.dataLength));
}

void BM_CanonicalReader_DSF(benchmark::State& state) { canonicalRead(state, readerFiles().dsf); }
void BM_CanonicalReader_DFF(benchmark::State& state) { canonicalRead(state, readerFiles().dff); }
void BM_PlainSourceRead_DSF(benchmark::State& state) { plainRead(state, readerFiles().dsf); }
void BM_PlainSourceRead_DFF(benchmark::State& state) { plainRead(state, readerFiles().dff); }
BENCHMARK(BM_CanonicalReader_DSF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSourceRead_DSF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanonicalReader_DFF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSourceRead_DFF)->Unit(benchmark::kMillisecond);

// --- Level measurement -----------------------------------------------------

// A 1 kHz tone made at DSD256 or DSD512 and brought down to DSD128 (one or
// two stages), decoded to PCM by the production decoder, beside the same
// tone decoded straight from its source: fitted level and SINAD in the
// 20 kHz band. Arguments: the tone's level in -dBFS, the stage count.
void toneThroughDownmodulator(benchmark::State& state) {
    const double dBFS = -static_cast<double>(state.range(0));
    const auto stages = static_cast<int>(state.range(1));
    constexpr std::int64_t kDSD128 = 5'644'800;
    const std::int64_t rate = kDSD128 << stages;
    const auto source = sorvan::testing::modulateSine(1000.0, std::pow(10.0, dBFS / 20.0), 0.0, rate,
                                                      static_cast<std::uint64_t>(rate / 2));  // 0.5 s
    sorvan::testing::ToneFit before{}, after{};
    for (auto _ : state) {
        auto down = sorvan::SVCoreDSDDownmodulator::make(1, std::int64_t{1} << stages);
        const auto output = down->process(std::vector<Bytes>{source}, true).front();
        before = sorvan::testing::fitTone(sorvan::testing::decodeDsdToPCM(source, rate), 88'200, 1000.0);
        after = sorvan::testing::fitTone(sorvan::testing::decodeDsdToPCM(output, kDSD128), 88'200, 1000.0);
    }
    state.counters["source_level_dBFS"] = before.levelDBFS;
    state.counters["source_SINAD_dB"] = before.sinadDB;
    state.counters["out_level_dBFS"] = after.levelDBFS;
    state.counters["out_noise_dBFS"] = after.noiseDBFS;
    state.counters["out_SINAD_dB"] = after.sinadDB;
}
// Levels of -3, -6, -12 and -20 dBFS through one stage (DSD256) and two (DSD512).
BENCHMARK(toneThroughDownmodulator)
    ->ArgsProduct({{3, 6, 12, 20}, {1, 2}})
    ->ArgNames({"minus_dBFS", "stages"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The reader writes a preview line per file; keep the figures readable.
class DiscardingSink final : public nadrel::log::LogSink {
public:
    void write(const nadrel::log::LogEntry&) noexcept override {}
};

int main(int argc, char** argv) {
    nadrel::log::setSink(std::make_shared<DiscardingSink>());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// DoP throughput and level figures, run from the release preset:
//   build/release/bench/DoP/DoPBench
// - Downmodulation DSD256→DSD128 and DSD512→DSD128, stereo, fed in 4096-byte
//   pieces as the canonical reader does; "x_realtime" is seconds of audio
//   per second of work.
// - The canonical reader on DSF and DFF files (page-cached), in MB/s of
//   payload, beside the plain byte-source read of the same payload (the I/O
//   ceiling the reader's de-interleaving and bit mirroring add to).
// - What one downmodulation stage does to the level of a DSD128 tone: the
//   tone is decoded back to PCM before and after, and the fitted 1 kHz level
//   and the residual noise in the 20 kHz band are reported.

#include "Platform/Log/LogSink.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"
#include "SorvanCore/DSD/SVCoreFileByteSource.hpp"
#include "SorvanCore/DoP/SVCoreCanonicalDSDReader.hpp"
#include "SorvanCore/DoP/SVCoreDSDDownmodulator.hpp"
#include "tests/SorvanCore/DSD/DsdFixtureWriter.hpp"
#include "tests/SorvanCore/DSD/TempFolder.hpp"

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

struct ToneFit {
    double levelDBFS;  // peak amplitude of the fitted 1 kHz sine, 0 dBFS = full-scale DSD
    double noiseDBFS;  // RMS of everything else below about 22 kHz (noise and distortion)
    double sinadDB;
};

constexpr double kPCMRate = 88'200;

// Bits (MSB first) → PCM at 88.2 kHz: a fourth-order CIC (sinc^4) down to
// 352.8 kHz, whose nulls sit on the aliases of the audio band, then a
// Blackman-windowed 20 kHz low-pass decimating by 4.
std::vector<double> decodeToPCM(const Bytes& bits, std::int64_t rate) {
    const auto block = static_cast<std::size_t>(rate / 352'800);
    const std::size_t samples = bits.size() * 8;
    std::vector<double> mid;
    mid.reserve(samples / block);
    std::int64_t integrators[4] = {};
    std::int64_t previous[4] = {};
    const double scale = std::pow(static_cast<double>(block), 4);
    for (std::size_t n = 0; n < samples; ++n) {
        integrators[0] += ((bits[n / 8] >> (7 - n % 8)) & 1) ? 1 : -1;
        for (int k = 1; k < 4; ++k) integrators[k] += integrators[k - 1];
        if ((n + 1) % block != 0) continue;
        std::int64_t value = integrators[3];
        for (int k = 0; k < 4; ++k) {
            const std::int64_t comb = value - previous[k];
            previous[k] = value;
            value = comb;
        }
        mid.push_back(static_cast<double>(value) / scale);
    }
    constexpr int kTaps = 255;
    std::vector<double> taps(kTaps);
    const double cutoff = 21'000.0 / 352'800.0;
    double total = 0;
    for (int i = 0; i < kTaps; ++i) {
        const double x = i - (kTaps - 1) / 2.0;
        const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
        const double w = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * i / (kTaps - 1)) +
                         0.08 * std::cos(4 * std::numbers::pi * i / (kTaps - 1));
        taps[static_cast<std::size_t>(i)] = sinc * w;
        total += sinc * w;
    }
    for (auto& tap : taps) tap /= total;
    std::vector<double> pcm;
    for (std::size_t i = kTaps; i < mid.size(); i += 4) {
        double y = 0;
        for (int k = 0; k < kTaps; ++k) y += taps[static_cast<std::size_t>(k)] * mid[i - static_cast<std::size_t>(k)];
        pcm.push_back(y);
    }
    return pcm;
}

ToneFit fitTone(const std::vector<double>& pcm, double frequency) {
    // Least squares on sin, cos and DC over the settled middle of the signal.
    const std::size_t from = pcm.size() / 10;
    const std::size_t to = pcm.size() - pcm.size() / 10;
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / kPCMRate;
        const double s = std::sin(phase), c = std::cos(phase), y = pcm[i];
        ss += s * s; sc += s * c; cc += c * c; s1 += s; c1 += c; n += 1;
        ys += y * s; yc += y * c; y1 += y;
    }
    // Solve the 3×3 normal equations by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double v[3] = {ys, yc, y1};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double x[3];
    for (int col = 0; col < 3; ++col) {
        double t[3][3];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) t[r][k] = k == col ? v[r] : m[r][k];
        x[col] = det(t) / d;
    }
    double residual = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / kPCMRate;
        const double e = pcm[i] - (x[0] * std::sin(phase) + x[1] * std::cos(phase) + x[2]);
        residual += e * e;
    }
    const double amplitude = std::hypot(x[0], x[1]);
    const double rms = std::sqrt(residual / n);
    return {20 * std::log10(amplitude), 20 * std::log10(rms), 20 * std::log10(amplitude / std::sqrt(2.0) / rms)};
}

// A DSD128 tone at `dBFS`, decoded directly and after one downmodulation
// stage (DSD128 → DSD64).
void toneThroughDownmodulator(benchmark::State& state) {
    const double dBFS = -static_cast<double>(state.range(0));
    const double amplitude = std::pow(10.0, dBFS / 20.0);
    constexpr std::int64_t kRate = 5'644'800;
    const auto input = sorvan::testing::modulateSine(1000.0, amplitude, 0.0, kRate, kRate / 2);  // 0.5 s
    ToneFit before{}, after{};
    for (auto _ : state) {
        auto down = sorvan::SVCoreDSDDownmodulator::make(1, 2);
        const auto output = down->process(std::vector<Bytes>{input}, true).front();
        before = fitTone(decodeToPCM(input, kRate), 1000.0);
        after = fitTone(decodeToPCM(output, kRate / 2), 1000.0);
    }
    state.counters["in_level_dBFS"] = before.levelDBFS;
    state.counters["in_noise_dBFS"] = before.noiseDBFS;
    state.counters["in_SINAD_dB"] = before.sinadDB;
    state.counters["out_level_dBFS"] = after.levelDBFS;
    state.counters["out_noise_dBFS"] = after.noiseDBFS;
    state.counters["out_SINAD_dB"] = after.sinadDB;
}
// Input levels of -3, -6, -12 and -20 dBFS.
BENCHMARK(toneThroughDownmodulator)->Arg(3)->Arg(6)->Arg(12)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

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

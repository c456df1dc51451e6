// Sample-rate conversion and DSD modulation figures, run from the release preset:
//   build/release/bench/SRC/SRCBench
// - Throughput: a 60 s stereo signal (tones and noise) converted in blocks of
//   4096 frames at 44.1→48, 48→44.1 and 96→44.1 kHz by our Kaiser-224 engine,
//   libsoxr HQ and VHQ, and libsamplerate's best sinc; "x_realtime" is
//   seconds of audio per second of work.
// - Quality of the same four on the same rates (one pass each, figures as
//   counters): passband ripple over 20 Hz–20 kHz, the weakest stop-band
//   attenuation (aliases of tones above the output Nyquist frequency, or
//   images of tones near the input's), and THD+N of 1 kHz and 19 kHz tones
//   at −6 dBFS in the 20 kHz band.
// - Modulators: output bits per second per channel of the PCM-to-DSD
//   remodulator at 64× (streaming and one-shot) and of the CRFB-5 and CRFB-8
//   loops.

#include "Platform/Resample/SamplerateResampler.hpp"
#include "Platform/Resample/SoxrResampler.hpp"
#include "SorvanCore/Modulation/SVCoreCRFB5DSDModulator.hpp"
#include "SorvanCore/Modulation/SVCoreCRFB8DSDModulator.hpp"
#include "SorvanCore/Modulation/SVCorePCMToDSDRemodulator.hpp"
#include "SorvanCore/SRC/SVCoreKaiserSRCEngine.hpp"
#include "tests/SorvanCore/DSD/ToneFit.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

enum class Engine { kaiser224, soxrHQ, soxrVHQ, libsamplerateBest };

// One stream through one converter: blocks in, everything out.
class Converter {
public:
    virtual ~Converter() = default;
    virtual void process(std::span<const float> interleaved, std::vector<float>& out) = 0;
    virtual void finish(std::vector<float>& out) = 0;
};

class KaiserConverter final : public Converter {
public:
    KaiserConverter(std::int64_t in, std::int64_t out, std::int64_t channels)
        : engine_(sorvan::SVCoreKaiserSRCEngine::make(sorvan::SVCoreSRCConfig::kaiserReference(in, out, channels))) {}
    void process(std::span<const float> interleaved, std::vector<float>& out) override {
        const auto block = engine_->processFloat32(interleaved);
        out.insert(out.end(), block.begin(), block.end());
    }
    void finish(std::vector<float>& out) override {
        const auto block = engine_->finalizeFloat32();
        out.insert(out.end(), block.begin(), block.end());
    }

private:
    std::unique_ptr<sorvan::SVCoreKaiserSRCEngine> engine_;
};

class SoxrConverter final : public Converter {
public:
    SoxrConverter(std::int64_t in, std::int64_t out, unsigned channels, nadrel::resample::SoxrResampler::Quality q)
        : soxr_(nadrel::resample::SoxrResampler::make(static_cast<double>(in), static_cast<double>(out), channels, q)),
          channels_(channels),
          buffer_(static_cast<std::size_t>(16384) * channels) {}
    void process(std::span<const float> interleaved, std::vector<float>& out) override {
        const float* at = interleaved.data();
        std::size_t frames = interleaved.size() / channels_;
        for (;;) {
            const auto step = soxr_->process(at, frames, buffer_.data(), buffer_.size() / channels_);
            out.insert(out.end(), buffer_.begin(),
                       buffer_.begin() + static_cast<std::ptrdiff_t>(step.producedFrames * channels_));
            at += step.consumedFrames * channels_;
            frames -= step.consumedFrames;
            if (frames == 0 && step.producedFrames < buffer_.size() / channels_) return;
            if (step.error || (step.consumedFrames == 0 && step.producedFrames == 0)) return;
        }
    }
    void finish(std::vector<float>& out) override {
        for (int i = 0; i < 128; ++i) {
            const auto step = soxr_->drain(buffer_.data(), buffer_.size() / channels_);
            out.insert(out.end(), buffer_.begin(),
                       buffer_.begin() + static_cast<std::ptrdiff_t>(step.producedFrames * channels_));
            if (step.producedFrames == 0 || step.error) return;
        }
    }

private:
    std::unique_ptr<nadrel::resample::SoxrResampler> soxr_;
    unsigned channels_;
    std::vector<float> buffer_;
};

class SamplerateConverter final : public Converter {
public:
    SamplerateConverter(std::int64_t in, std::int64_t out, unsigned channels)
        : src_(
              nadrel::resample::SamplerateResampler::make(static_cast<double>(in), static_cast<double>(out), channels)),
          channels_(channels),
          buffer_(static_cast<std::size_t>(16384) * channels) {}
    void process(std::span<const float> interleaved, std::vector<float>& out) override { run(interleaved, out, false); }
    void finish(std::vector<float>& out) override { run({}, out, true); }

private:
    void run(std::span<const float> interleaved, std::vector<float>& out, bool end) {
        const float* at = interleaved.data();
        std::size_t frames = interleaved.size() / channels_;
        for (;;) {
            const auto step = src_->process(at, frames, buffer_.data(), buffer_.size() / channels_, end);
            out.insert(out.end(), buffer_.begin(),
                       buffer_.begin() + static_cast<std::ptrdiff_t>(step.producedFrames * channels_));
            at += step.consumedFrames * channels_;
            frames -= step.consumedFrames;
            if (step.error) return;
            if (frames == 0 && step.producedFrames == 0) return;
        }
    }

    std::unique_ptr<nadrel::resample::SamplerateResampler> src_;
    unsigned channels_;
    std::vector<float> buffer_;
};

std::unique_ptr<Converter> makeConverter(Engine engine, std::int64_t in, std::int64_t out, unsigned channels) {
    using Q = nadrel::resample::SoxrResampler::Quality;
    switch (engine) {
        case Engine::kaiser224:
            return std::make_unique<KaiserConverter>(in, out, channels);
        case Engine::soxrHQ:
            return std::make_unique<SoxrConverter>(in, out, channels, Q::high);
        case Engine::soxrVHQ:
            return std::make_unique<SoxrConverter>(in, out, channels, Q::veryHigh);
        case Engine::libsamplerateBest:
            return std::make_unique<SamplerateConverter>(in, out, channels);
    }
    return nullptr;
}

std::vector<float> convert(Engine engine, std::int64_t in, std::int64_t out, unsigned channels,
                           const std::vector<float>& input) {
    auto converter = makeConverter(engine, in, out, channels);
    std::vector<float> result;
    result.reserve(input.size() * static_cast<std::size_t>(out) / static_cast<std::size_t>(in) + 65536);
    const std::size_t block = 4096 * channels;
    for (std::size_t at = 0; at < input.size(); at += block)
        converter->process(std::span(input).subspan(at, std::min(block, input.size() - at)), result);
    converter->finish(result);
    return result;
}

struct Rates {
    std::int64_t in, out;
};
constexpr Rates kRates[] = {{44100, 48000}, {48000, 44100}, {96000, 44100}};

// --- Throughput --------------------------------------------------------------

const std::vector<float>& sixtySeconds(std::int64_t rate) {
    static std::vector<std::pair<std::int64_t, std::vector<float>>> cache;
    for (const auto& [r, signal] : cache)
        if (r == rate) return signal;
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    const auto frames = static_cast<std::size_t>(rate * 60);
    std::vector<float> signal(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / static_cast<double>(rate);
        signal[2 * f] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 1000 * t)) + noise(random);
        signal[2 * f + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 7000 * t)) + noise(random);
    }
    cache.emplace_back(rate, std::move(signal));
    return cache.back().second;
}

void throughput(benchmark::State& state) {
    const auto engine = static_cast<Engine>(state.range(0));
    const auto rates = kRates[state.range(1)];
    const auto& input = sixtySeconds(rates.in);
    std::size_t frames = 0;
    for (auto _ : state) {
        const auto out = convert(engine, rates.in, rates.out, 2, input);
        frames = out.size() / 2;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["out_frames"] = static_cast<double>(frames);
}

const char* kEngineNames[] = {"Kaiser224", "soxrHQ", "soxrVHQ", "libsamplerateBest"};
const char* kRateNames[] = {"44k1_to_48k", "48k_to_44k1", "96k_to_44k1"};

// --- Quality ---------------------------------------------------------------

// Amplitude of the sine at `frequency` by one windowed DFT bin
// (4-term Blackman-Harris, side lobes below −92 dB).
double amplitudeAt(const std::vector<double>& x, double rate, double frequency) {
    const std::size_t from = x.size() / 10, to = x.size() - x.size() / 10;
    const auto n = static_cast<double>(to - from);
    std::complex<double> sum = 0;
    double weights = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double p = 2 * std::numbers::pi * static_cast<double>(i - from) / n;
        const double w = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
        sum += w * x[i] * std::polar(1.0, -2 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
        weights += w;
    }
    return 2 * std::abs(sum) / weights;
}

std::vector<double> monoTone(double frequency, double rate, double amplitude, double seconds) {
    std::vector<double> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
    return out;
}

std::vector<double> convertMono(Engine engine, Rates rates, const std::vector<double>& in) {
    const std::vector<float> input(in.begin(), in.end());
    const auto out = convert(engine, rates.in, rates.out, 1, input);
    return {out.begin(), out.end()};
}

double fold(double frequency, double rate) {
    double f = std::fmod(frequency, rate);
    if (f > rate / 2) f = rate - f;
    return f;
}

void quality(benchmark::State& state) {
    const auto engine = static_cast<Engine>(state.range(0));
    const auto rates = kRates[state.range(1)];
    const auto in = static_cast<double>(rates.in), out = static_cast<double>(rates.out);
    double ripple = 0, stopband = 0, thdn1k = 0, thdn19k = 0;
    for (auto _ : state) {
        // Passband: levels of 24 tones from 20 Hz to 20 kHz.
        double lowest = 1e9, highest = -1e9;
        for (int k = 0; k < 24; ++k) {
            const double f = 20.0 * std::pow(1000.0, k / 23.0);
            const auto level =
                20 * std::log10(amplitudeAt(convertMono(engine, rates, monoTone(f, in, 0.5, 0.5)), out, f) / 0.5);
            lowest = std::min(lowest, level);
            highest = std::max(highest, level);
        }
        ripple = highest - lowest;
        // Stop band: the strongest alias (downsampling) or image (upsampling).
        const double outNyquist = out / 2, inNyquist = in / 2;
        std::vector<std::pair<double, double>> probes;  // input tone, where its leak lands
        if (out < in) {
            // From just above the output Nyquist frequency, where a narrow
            // transition band leaks most, up to the input's.
            const double first = outNyquist * 1.01, last = inNyquist * 0.97;
            for (int k = 0; k < 8; ++k) {
                const double f = first + (last - first) * k / 7.0;
                probes.emplace_back(f, fold(f, out));
            }
        } else {
            for (const double ratio : {0.90, 0.93, 0.96, 0.99})
                probes.emplace_back(inNyquist * ratio, fold(in - inNyquist * ratio, out));
        }
        double worst = 1e9;
        for (const auto& [f, leak] : probes) {
            const auto amplitude = amplitudeAt(convertMono(engine, rates, monoTone(f, in, 0.5, 0.5)), out, leak);
            worst = std::min(worst, 20 * std::log10(0.5 / std::max(amplitude, 1e-12)));
        }
        stopband = worst;
        thdn1k = -sorvan::testing::fitTone(convertMono(engine, rates, monoTone(1000, in, 0.5, 0.5)), out, 1000).sinadDB;
        thdn19k =
            -sorvan::testing::fitTone(convertMono(engine, rates, monoTone(19000, in, 0.5, 0.5)), out, 19000).sinadDB;
    }
    state.counters["passband_ripple_dB"] = ripple;
    state.counters["stopband_atten_dB"] = stopband;
    state.counters["THDN_1k_dB"] = thdn1k;
    state.counters["THDN_19k_dB"] = thdn19k;
}

void registerConverterBenchmarks() {
    for (int e = 0; e < 4; ++e) {
        for (int r = 0; r < 3; ++r) {
            const std::string suffix = std::string(kEngineNames[e]) + "/" + kRateNames[r];
            benchmark::RegisterBenchmark(("Throughput/" + suffix).c_str(), throughput)
                ->Args({e, r})
                ->Unit(benchmark::kMillisecond)
                ->Iterations(2)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("Quality/" + suffix).c_str(), quality)
                ->Args({e, r})
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
}

// --- Modulators --------------------------------------------------------------

constexpr std::int64_t kDSD64 = 2'822'400;

void remodulateOneShot(benchmark::State& state) {
    std::vector<float> tone(44100);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 44100));
    const auto options = sorvan::SVCorePCMToDSDRemodulatorOptions::make(44100, kDSD64, 0.5f);
    for (auto _ : state) benchmark::DoNotOptimize(sorvan::SVCorePCMToDSDRemodulator::remodulate({tone}, options));
    state.counters["bits_per_s_per_channel"] = benchmark::Counter(
        static_cast<double>(kDSD64) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void remodulateStreaming(benchmark::State& state) {
    std::vector<float> tone(44100);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 44100));
    const auto options = sorvan::SVCorePCMToDSDRemodulatorOptions::make(44100, kDSD64, 0.5f);
    sorvan::SVCorePCMToDSDStreamingRemodulationState stream(1, options);
    for (auto _ : state) {
        for (std::size_t at = 0; at < tone.size(); at += 4096)
            benchmark::DoNotOptimize(sorvan::SVCorePCMToDSDRemodulator::remodulateStreaming(
                std::span(tone).subspan(at, std::min<std::size_t>(4096, tone.size() - at)), 1, stream));
    }
    state.counters["bits_per_s_per_channel"] = benchmark::Counter(
        static_cast<double>(kDSD64) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

template <typename Modulator>
void crfb(benchmark::State& state) {
    std::vector<float> tone(static_cast<std::size_t>(kDSD64));
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / kDSD64));
    typename Modulator::State modulatorState;
    for (auto _ : state) benchmark::DoNotOptimize(Modulator::modulateHighRate(tone, modulatorState, 0.5f));
    state.counters["bits_per_s_per_channel"] = benchmark::Counter(
        static_cast<double>(kDSD64) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(remodulateOneShot)->Unit(benchmark::kMillisecond);
BENCHMARK(remodulateStreaming)->Unit(benchmark::kMillisecond);
BENCHMARK(crfb<sorvan::SVCoreCRFB5DSDModulator>)->Name("CRFB5")->Unit(benchmark::kMillisecond);
BENCHMARK(crfb<sorvan::SVCoreCRFB8DSDModulator>)->Name("CRFB8")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    registerConverterBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

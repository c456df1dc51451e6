// The exclusive render engine's writer thread, run from the release preset:
//   build/release/bench/DirectOutput/RenderEngineBench
// - 384 kHz stereo float → S32 into a sink that takes the periods without
//   pacing: "writer_cpu_pct_of_realtime" is the writer thread's own CPU time
//   (CLOCK_THREAD_CPUTIME_ID, measured inside the sink on that thread) as a
//   share of the audio's duration, the reference being real time (100 %).
//   "allocs_per_period" counts operator new calls made on the writer thread
//   while it ran, per period written; it must be 0.
// - The same through ALSA's `file` plugin over `null` (writing to /dev/null):
//   the writer plus alsa-lib's plugin copies.
// - The conversion kernel alone, in samples per second.

#include "Nadrel/DirectOutput/PCMRenderEngine.hpp"
#include "Nadrel/DirectOutput/PCMSampleConverter.hpp"
#include "Platform/Audio/AlsaPcm.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>
#include <random>

namespace {

thread_local bool onWriterThread = false;
std::atomic<std::uint64_t> writerAllocations{0};

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// Takes periods without pacing and measures the writer thread from inside.
class MeasuringSink final : public nadrel::audio::PcmSink {
public:
    explicit MeasuringSink(nadrel::audio::PcmFormat format) : format_(format) {}
    const nadrel::audio::PcmFormat& format() const noexcept override { return format_; }
    long write(const void* data, std::size_t frames) noexcept override {
        onWriterThread = true;
        const double now = threadCpuSeconds();
        if (periods_.load(std::memory_order_relaxed) == 0) firstCpu_ = now;
        lastCpu_.store(now, std::memory_order_relaxed);
        benchmark::DoNotOptimize(data);
        periods_.fetch_add(1, std::memory_order_relaxed);
        return static_cast<long>(frames);
    }
    void drain() noexcept override {}
    void drop() noexcept override {}
    long delayFrames() noexcept override { return 0; }
    double cpuSeconds() const { return lastCpu_.load() - firstCpu_; }
    std::uint64_t periods() const { return periods_.load(); }

private:
    nadrel::audio::PcmFormat format_;
    double firstCpu_ = 0;
    std::atomic<double> lastCpu_{0};
    std::atomic<std::uint64_t> periods_{0};
};

constexpr std::uint32_t kRate = 384000;
constexpr std::size_t kSeconds = 4;
constexpr std::size_t kBufferFrames = kRate / 10;

std::vector<float> noise(std::size_t samples) {
    std::mt19937 random(19);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> out(samples);
    for (auto& s : out) s = value(random);
    return out;
}

const std::vector<float>& audio() {
    static const auto samples = noise(kBufferFrames * 2);
    return samples;
}

void feed(nadrel::PCMRenderEngine& engine) {
    for (std::size_t i = 0; i < kSeconds * 10; ++i)
        while (!engine.schedule(audio(), i)) engine.waitUntilIdle();
    engine.waitUntilIdle();
}

void BM_WriterFloatToS32At384k(benchmark::State& state) {
    const nadrel::audio::PcmFormat format{nadrel::audio::SampleFormat::s32, 2, kRate, 4096, 4};
    double cpu = 0;
    std::uint64_t periods = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        auto sink = std::make_unique<MeasuringSink>(format);
        auto* measured = sink.get();
        nadrel::PCMRenderEngine engine(std::move(sink), 1, nullptr);
        const auto before = writerAllocations.load();
        engine.start();
        feed(engine);
        engine.stop();
        allocations += writerAllocations.load() - before;
        cpu += measured->cpuSeconds();
        periods += measured->periods();
    }
    const double audioSeconds = static_cast<double>(kSeconds) * static_cast<double>(state.iterations());
    state.counters["writer_cpu_pct_of_realtime"] = 100.0 * cpu / audioSeconds;
    state.counters["allocs_per_period"] = periods ? static_cast<double>(allocations) / static_cast<double>(periods) : 0;
    state.counters["periods"] = static_cast<double>(periods);
}
BENCHMARK(BM_WriterFloatToS32At384k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriterThroughAlsaFileOverNull(benchmark::State& state) {
    const std::string config =
        "pcm.bench {\n type file\n slave.pcm { type null }\n file \"/dev/null\"\n format \"raw\"\n}\n";
    for (auto _ : state) {
        auto pcm = nadrel::audio::AlsaPcm::open("bench", &config);
        pcm->configure({nadrel::audio::SampleFormat::s32, 2, kRate, 4096, 4});
        nadrel::PCMRenderEngine engine(std::move(pcm), 1, nullptr);
        engine.start();
        feed(engine);
        engine.stop();
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriterThroughAlsaFileOverNull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertFloatToS32(benchmark::State& state) {
    const auto& in = audio();
    std::vector<std::uint8_t> out(in.size() * 4);
    for (auto _ : state) {
        nadrel::convertFloatToPcm(in.data(), in.size(), nadrel::audio::SampleFormat::s32, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["samples_per_s"] =
        benchmark::Counter(static_cast<double>(in.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertFloatToS32);

}  // namespace

// The replaced global allocation functions count the writer's calls. GCC
// cannot see that new and delete are replaced as a pair here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (onWriterThread) writerAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

BENCHMARK_MAIN();

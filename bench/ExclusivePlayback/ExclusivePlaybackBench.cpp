// CPU per second of a 24-bit/192 kHz stereo FLAC played on the exclusive
// path (decode, render pump, float → S32 conversion on the writer thread),
// beside `ffmpeg -i x.flac -f s32le` decoding the same file. Run from the
// release preset:
//   build/release/bench/ExclusivePlayback/ExclusivePlaybackBench [seconds]
// The device takes periods without pacing, so the figure is CPU time (user
// + system, all threads) divided by the audio's duration; the reference is
// ffmpeg's CPU time (as a child process) for the same file.

#include "bench/ExclusivePlayback/BenchDirectOutput.hpp"
#include "Platform/Log/LogSink.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

/// Takes every period at once, as a device with an endless buffer would.
class NullSink final : public nadrel::audio::PcmSink {
public:
    explicit NullSink(nadrel::audio::PcmFormat format) : format_(format) {}
    const nadrel::audio::PcmFormat& format() const noexcept override { return format_; }
    long write(const void*, std::size_t frames) noexcept override { return static_cast<long>(frames); }
    void drain() noexcept override {}
    void drop() noexcept override {}
    long delayFrames() noexcept override { return 0; }

private:
    nadrel::audio::PcmFormat format_;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace nadrel;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const auto folder = std::filesystem::temp_directory_path() / ("nadrel-exclusive-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto wav = folder / "track.wav";
    const auto flac = folder / "track.flac";
    const std::string make = "sox -q -D -n -r 192000 -c 2 -b 24 -e signed-integer '" + wav.string() + "' synth " +
                             std::to_string(seconds) + " pinknoise vol 0.5 && flac -s -f -o '" + flac.string() +
                             "' '" + wav.string() + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "sox and flac are required\n");
        return 1;
    }

    log::ScopedCapture quiet;
    audio::FakeOutputDevice dac;
    dac.id = 1;
    dac.name = "Bench DAC";
    dac.rateRanges = std::vector<audio::SampleRateRange>{{192000, 192000}};
    dac.nominalRate = 192000;
    dac.streamFormat = audio::StreamFormat{audio::kLinearPcmFormatId, 32, 2};
    bench::BenchDirectOutput output(
        dac, [](std::uint32_t, const audio::PcmFormat& format) { return std::make_unique<NullSink>(format); });
    auto& backend = *output.backend;
    auto& main = output.main;
    bool ended = false;
    backend.onPlaybackEnded = [&] { ended = true; };

    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const auto wallBefore = std::chrono::steady_clock::now();
    backend.loadLocalFile(flac);
    backend.play();
    while (!ended) {
        main.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    backend.stop();

    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    const std::string reference = "ffmpeg -nostdin -v quiet -threads 1 -i '" + flac.string() + "' -f s32le -y /dev/null";
    if (std::system(reference.c_str()) != 0) return 1;
    const double ffmpegCpu = cpuSeconds(RUSAGE_CHILDREN) - childBefore;

    std::printf("audio_seconds=%d\n", seconds);
    std::printf("exclusive_cpu_ms_per_audio_second=%.3f (wall %.3f s)\n", cpu * 1000 / seconds, wall);
    std::printf("ffmpeg_s32le_cpu_ms_per_audio_second=%.3f\n", ffmpegCpu * 1000 / seconds);
    std::printf("ratio=%.2f\n", cpu / ffmpegCpu);
    std::filesystem::remove_all(folder);
    return 0;
}

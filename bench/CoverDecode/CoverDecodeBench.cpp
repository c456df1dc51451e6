// Decoding a 10000 x 10000 cover to 1024 pixels: the fitted decoders (PNG
// rows reduced as they arrive, WebP through libwebp's scaling) beside the
// whole-picture decoders they replaced (libpng's png_image, libwebp's
// one-call RGBA decoding, then the area resize), in one run. Each reports
// its time and, as "peak_MB", how far one decode raised resident memory.
#include "Platform/Image/ImageCodec.hpp"
#include "tests/Platform/Image/CraftedImages.hpp"
#include "tests/Platform/Image/PeakMemory.hpp"
#include "tests/Platform/Image/WholePictureDecoder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace nadrel {
namespace {

constexpr int kSide = 10000;
constexpr int kCover = 1024;

const std::string& png() {
    static const std::string bytes = testing::greyGradientPng(kSide, kSide, false);
    return bytes;
}

const std::string& webp() {
    static const std::string bytes = testing::lossyWebpOfZeros(kSide, kSide);
    return bytes;
}

template <typename Decode>
void measure(benchmark::State& state, const std::string& bytes, Decode decode) {
    std::int64_t peak = 0;
    for (auto _ : state) {
        const testing::PeakMemory memory;
        const auto picture = decode(bytes);
        benchmark::DoNotOptimize(picture.rgba().data());
        peak = std::max(peak, memory.growthBytes());
        if (picture.width() != kCover) state.SkipWithError("wrong size");
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["file_KB"] = static_cast<double>(bytes.size()) / 1024;
}

void pngFitted(benchmark::State& state) {
    measure(state, png(), [](const std::string& b) { return image::decode(b, {.maxPixelSize = kCover}); });
}
void pngWholePicture(benchmark::State& state) {
    measure(state, png(), [](const std::string& b) { return testing::wholePictureDecode(b, kCover); });
}
void webpFitted(benchmark::State& state) {
    measure(state, webp(), [](const std::string& b) { return image::decode(b, {.maxPixelSize = kCover}); });
}
void webpWholePicture(benchmark::State& state) {
    measure(state, webp(), [](const std::string& b) { return testing::wholePictureDecode(b, kCover); });
}

BENCHMARK(pngFitted)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(pngWholePicture)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(webpFitted)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(webpWholePicture)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace nadrel

BENCHMARK_MAIN();

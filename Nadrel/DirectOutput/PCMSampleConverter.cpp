/*
 * Scales float samples to signed integers and writes them in the layout the stream wants. The
 * layout is chosen once per call, and quantize() clamps each sample, so the loops need no range
 * checks.
 */
#include "Nadrel/DirectOutput/PCMSampleConverter.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace nadrel {

static_assert(std::endian::native == std::endian::little, "the integer layouts are written in host order");

namespace {

template <int Bits>
inline std::int32_t quantize(float sample) noexcept {
    // For 16 bits the scale is 32768 and the maximum 32767: 0.5 becomes 16384, 1.0 is clamped to
    // 32767 and -1.0 gives -32768.
    constexpr double kScale = static_cast<double>(std::int64_t{1} << (Bits - 1));
    constexpr double kMax = kScale - 1;
    // In double, every float times a power of two is exact, so rounding
    // happens once; comparisons against NaN are false, which maps it to 0.
    double x = static_cast<double>(sample) * kScale;
    // Negated so that NaN enters this branch too.
    if (!(x > -kScale)) x = std::isnan(x) ? 0.0 : -kScale;
    if (x > kMax) x = kMax;
    return static_cast<std::int32_t>(std::nearbyint(x));
}

}  // namespace

void convertFloatToPcm(const float* in, std::size_t samples, audio::SampleFormat format, void* out) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(out);
    switch (format) {
        case audio::SampleFormat::s16:
            for (std::size_t i = 0; i < samples; ++i) {
                const auto v = static_cast<std::int16_t>(quantize<16>(in[i]));
                std::memcpy(bytes + 2 * i, &v, 2);
            }
            return;
        case audio::SampleFormat::s24:
            for (std::size_t i = 0; i < samples; ++i) {
                // Each 24-bit value fills a four-byte slot, sign-extended.
                const std::int32_t v = quantize<24>(in[i]);
                std::memcpy(bytes + 4 * i, &v, 4);
            }
            return;
        case audio::SampleFormat::s24Packed:
            for (std::size_t i = 0; i < samples; ++i) {
                const std::int32_t v = quantize<24>(in[i]);
                // Little-endian order puts the low three bytes first, so dropping the fourth loses
                // only sign extension.
                std::memcpy(bytes + 3 * i, &v, 3);
            }
            return;
        case audio::SampleFormat::s32:
            for (std::size_t i = 0; i < samples; ++i) {
                const std::int32_t v = quantize<32>(in[i]);
                std::memcpy(bytes + 4 * i, &v, 4);
            }
            return;
    }
}

}  // namespace nadrel

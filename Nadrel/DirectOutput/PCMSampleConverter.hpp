#pragma once

#include "Platform/Audio/PcmSink.hpp"

#include <cstddef>

namespace nadrel {

// Conventions: counts are samples (frames × channels), data is interleaved,
// floats are full scale at ±1.0, integers are little-endian in the layouts
// of audio::SampleFormat. Each float is scaled by 2^(bits−1), rounded to the
// nearest integer (ties to even), clamped to the layout's range, and NaN
// becomes 0. A float of the form k / 2^(bits−1) (any source of `bits` bits or
// fewer read as float) is therefore reproduced bit for bit, and a 16- or
// 24-bit source reaches a 32-bit layout exactly as k · 2^(32−bits).
//
// Real-time safe: no allocation, no locks, no logging.

/// Bytes `samples` floats occupy in `format`.
constexpr std::size_t pcmBytes(std::size_t samples, audio::SampleFormat format) noexcept {
    return samples * audio::bytesPerSample(format);
}

/// Writes pcmBytes(samples, format) bytes to `out`.
void convertFloatToPcm(const float* in, std::size_t samples, audio::SampleFormat format, void* out) noexcept;

}  // namespace nadrel

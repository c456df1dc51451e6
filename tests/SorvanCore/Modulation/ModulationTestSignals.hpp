#pragma once

// Signals and bit helpers shared by the modulation tests.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace sorvan::testing {

inline std::vector<float> sine(std::size_t count, double frequency, double rate, double amplitude) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    return out;
}

/// The first `count` bits of a most-significant-bit-first buffer.
inline std::vector<bool> bitsOf(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    std::vector<bool> out;
    for (std::size_t n = 0; n < count; ++n) out.push_back(((bytes[n / 8] >> (7 - n % 8)) & 1) != 0);
    return out;
}

}  // namespace sorvan::testing

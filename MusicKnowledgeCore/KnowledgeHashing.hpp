#pragma once

#include <cstddef>
#include <functional>

namespace nadrel::knowledge {

/// Mixes one more field's hash into a running value (the boost recipe with
/// the 64-bit golden-ratio constant), so field order matters.
inline void hashCombine(std::size_t& seed, std::size_t value) noexcept {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4);
}

template <typename T>
void hashField(std::size_t& seed, const T& value) noexcept {
    hashCombine(seed, std::hash<T>{}(value));
}

}  // namespace nadrel::knowledge

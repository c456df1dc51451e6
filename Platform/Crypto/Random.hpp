#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace nadrel::crypto {

/// Fills `out` from the operating system's cryptographic generator.
/// Throws std::runtime_error when the generator fails (it does not on Linux
/// once the kernel pool is seeded).
void fillRandom(std::span<std::uint8_t> out);
std::vector<std::uint8_t> randomBytes(std::size_t count);

}  // namespace nadrel::crypto

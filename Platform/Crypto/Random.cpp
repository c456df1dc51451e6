#include "Platform/Crypto/Random.hpp"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace nadrel::crypto {

void fillRandom(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const auto chunk = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
        if (RAND_bytes(out.data(), chunk) != 1) throw std::runtime_error("random generator failed");
        out = out.subspan(static_cast<std::size_t>(chunk));
    }
}

std::vector<std::uint8_t> randomBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    fillRandom(bytes);
    return bytes;
}

}  // namespace nadrel::crypto

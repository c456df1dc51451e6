#include "Nadrel/Diagnostics/Digests.hpp"

#include "Platform/Crypto/Digest.hpp"

#include <cstdio>

namespace nadrel {

std::string md5Hex(std::span<const std::uint8_t> bytes) { return crypto::toHex(crypto::md5(bytes)); }

std::string md5Hex(std::string_view utf8) { return md5Hex(crypto::bytesOf(utf8)); }

std::string stableHexHash(std::string_view utf8) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : utf8) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(hash & 0xffffffffULL));
    return buffer;
}

}  // namespace nadrel

#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nadrel::crypto {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;

Md5Digest md5(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Lower-case hexadecimal, two digits per byte, no separator.
std::string toHex(std::span<const std::uint8_t> bytes);

inline std::string md5Hex(std::string_view text) { return toHex(md5(bytesOf(text))); }
inline std::string sha256Hex(std::string_view text) { return toHex(sha256(bytesOf(text))); }

/// Incremental SHA-256 for inputs built piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view text) { update(bytesOf(text)); }
    /// Ends the digest; the object must not be updated afterwards.
    Sha256Digest finish();

private:
    void* context_;  // EVP_MD_CTX, kept out of the header
};

}  // namespace nadrel::crypto

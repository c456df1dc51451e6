#include "Platform/Crypto/Uuid.hpp"

#include "Platform/Crypto/Random.hpp"
#include "Platform/Text/HexDigits.hpp"

#include <bit>
#include <cstring>

namespace nadrel {
namespace {

// Upper-case hexadecimal, two digits per byte, with a hyphen before the
// bytes whose index is in the mask. Written in place: identifiers are
// formatted once per stored row, tens of thousands at a time.
std::string hexString(const Uuid::Bytes& bytes, std::uint32_t hyphenBefore) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(bytes.size() * 2 + static_cast<std::size_t>(std::popcount(hyphenBefore)), '-');
    std::size_t at = 0;
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        if ((hyphenBefore >> index) & 1U) ++at;
        out[at++] = kDigits[bytes[index] >> 4];
        out[at++] = kDigits[bytes[index] & 0x0f];
    }
    return out;
}

}  // namespace

Uuid Uuid::random() {
    Bytes bytes{};
    crypto::fillRandom(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Bytes bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = nadrel::text::hexDigitValue(text[i]);
        const int low = nadrel::text::hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[out++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::compactString() const { return hexString(bytes_, 0); }

std::string Uuid::toString() const {
    // 8-4-4-4-12 digits: hyphens before bytes 4, 6, 8 and 10.
    return hexString(bytes_, (1U << 4) | (1U << 6) | (1U << 8) | (1U << 10));
}

}  // namespace nadrel

std::size_t std::hash<nadrel::Uuid>::operator()(const nadrel::Uuid& uuid) const noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, uuid.bytes().data(), 8);
    std::memcpy(&b, uuid.bytes().data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
}

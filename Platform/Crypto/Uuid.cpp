#include "Platform/Crypto/Uuid.hpp"

#include "Platform/Crypto/Random.hpp"
#include "Platform/Text/HexDigits.hpp"

#include <cstring>

namespace nadrel {
namespace {

// Upper-case hexadecimal, two digits per byte, written in place (an
// identifier is formatted for every stored row, tens of thousands at a
// time); with hyphens, in the 8-4-4-4-12 layout.
template <bool Hyphens>
std::string hexString(const Uuid::Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(Hyphens ? 36 : 32, '-');
    char* at = out.data();
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        if (Hyphens && (index == 4 || index == 6 || index == 8 || index == 10)) ++at;
        *at++ = kDigits[bytes[index] >> 4];
        *at++ = kDigits[bytes[index] & 0x0f];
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

std::string Uuid::compactString() const { return hexString<false>(bytes_); }

std::string Uuid::toString() const { return hexString<true>(bytes_); }

}  // namespace nadrel

std::size_t std::hash<nadrel::Uuid>::operator()(const nadrel::Uuid& uuid) const noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, uuid.bytes().data(), 8);
    std::memcpy(&b, uuid.bytes().data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
}

/*
 * Converts between bytes and base64 text through 24-bit groups: three bytes against four 6-bit
 * digits. The encoder pads a short tail, and the decoder accepts only text the encoder could have
 * produced.
 */
#include "Platform/Crypto/Base64.hpp"

namespace nadrel::crypto {
namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Absent bytes count as zero: the single byte 0x41 gives 0x410000, whose first two digits
        // are both 16, hence "QQ==".
        const std::uint32_t group = (std::uint32_t(bytes[i]) << 16) | (left > 1 ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                    (left > 2 ? std::uint32_t(bytes[i + 2]) : 0);
        text += kBase64Alphabet[(group >> 18) & 63];
        text += kBase64Alphabet[(group >> 12) & 63];
        text += left > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? kBase64Alphabet[group & 63] : '=';
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    // Empty text passes and decodes to an empty vector, not to none.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only in the last group's final one or two places.
                if (!last || j < 2) return std::nullopt;
                ++padding;
                // Shifting for padding too keeps the real digits at their usual bit positions.
                group <<= 6;
                continue;
            }
            const int value = base64Value(c);
            // The padding test refuses a digit after "=", as in "QQ=A".
            if (value < 0 || padding > 0) return std::nullopt;
            group = (group << 6) | std::uint32_t(value);
        }
        // "QQ==" yields only 0x41. "QR==" makes the group 0x411000, whose low 16 bits are not
        // zero, so the check below refuses it.
        bytes.push_back(std::uint8_t(group >> 16));
        if (padding < 2) bytes.push_back(std::uint8_t(group >> 8));
        if (padding < 1) bytes.push_back(std::uint8_t(group));
        // Bits under the padding must be zero, so every text has one decoding.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    }
    return bytes;
}

}  // namespace nadrel::crypto

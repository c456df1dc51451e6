/*
 * Renders bytes as text by indexing a digit table with the high nibble, then the low one; empty
 * input gives empty text.
 */
#include "SorvanCore/DoP/SVCoreDoPHex.hpp"

namespace sorvan {

std::string hexPreview(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace sorvan

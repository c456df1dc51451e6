#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nadrel::text {

/// `text` with every byte that `keep(byte, index)` refuses written as "%XX"
/// (upper-case hexadecimal digits); the kept bytes stay as they are.
template <class Keep>
std::string percentEncoded(std::string_view text, Keep keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (keep(byte, i)) {
            out += static_cast<char>(byte);
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace nadrel::text

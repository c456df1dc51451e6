#include "Nadrel/Services/Lyrics/LineBreaks.hpp"

namespace nadrel::lyrics {
namespace {

// The byte length of the line break at `i`, or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x0A && byte <= 0x0D) return 1;
    // U+0085 is C2 85; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
    if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto last = static_cast<unsigned char>(text[i + 2]);
        if (last == 0xA8 || last == 0xA9) return 3;
    }
    return 0;
}

}  // namespace

std::vector<std::string_view> splitAtLineBreaks(std::string_view utf8) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        if (const auto length = lineBreakAt(utf8, i)) {
            pieces.push_back(utf8.substr(start, i - start));
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    pieces.push_back(utf8.substr(start));
    return pieces;
}

}  // namespace nadrel::lyrics

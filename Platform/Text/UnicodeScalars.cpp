#include "Platform/Text/UnicodeScalars.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace nadrel::text {

std::u32string scalars(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int64_t>(utf8.size());
    std::int64_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
        out.push_back(static_cast<char32_t>(scalar));
    }
    return out;
}

bool isAlphanumeric(char32_t scalar) noexcept {
    constexpr std::uint32_t kLettersMarksNumbers = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & kLettersMarksNumbers) != 0;
}

}  // namespace nadrel::text

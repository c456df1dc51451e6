#include "Platform/Text/WordCharacter.hpp"

#include <unicode/uchar.h>

namespace nadrel::text {

bool isWordCharacter(char32_t c) noexcept {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    const auto cp = static_cast<UChar32>(c);
    if (c == 0x200C || c == 0x200D) return true;
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto mask = U_GET_GC_MASK(cp);
    return (mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool isRegexWhiteSpace(char32_t c) noexcept {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') return true;
    if (c < 0x80) return false;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}

}  // namespace nadrel::text

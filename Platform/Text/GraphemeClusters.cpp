#include "Platform/Text/GraphemeClusters.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace nadrel::text {
namespace {

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const noexcept { ubrk_close(iterator); }
};
using BreakIterator = std::unique_ptr<UBreakIterator, BreakIteratorCloser>;

struct TextCloser {
    void operator()(UText* text) const noexcept { utext_close(text); }
};
using Text = std::unique_ptr<UText, TextCloser>;

// Opening a break iterator loads and compiles ICU's rules, which costs far
// more than iterating a title, so each thread keeps one and re-targets it.
UBreakIterator* characterBreakIterator() {
    thread_local BreakIterator iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        BreakIterator opened(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status) || !opened)
            throw std::runtime_error(std::string("ICU character break iterator: ") + u_errorName(status));
        return opened;
    }();
    return iterator.get();
}

bool isAscii(std::string_view text) noexcept {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::vector<std::string_view> graphemeClusters(std::string_view utf8Text) {
    std::vector<std::string_view> clusters;
    if (utf8Text.empty()) return clusters;
    if (utf8Text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("text too long for grapheme segmentation");

    // Printable ASCII other than CR LF is one character per byte; skip ICU.
    if (isAscii(utf8Text) && utf8Text.find('\r') == std::string_view::npos) {
        clusters.reserve(utf8Text.size());
        for (std::size_t i = 0; i < utf8Text.size(); ++i) clusters.push_back(utf8Text.substr(i, 1));
        return clusters;
    }

    UErrorCode status = U_ZERO_ERROR;
    Text text(utext_openUTF8(nullptr, utf8Text.data(), static_cast<std::int64_t>(utf8Text.size()), &status));
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU text: ") + u_errorName(status));
    UBreakIterator* iterator = characterBreakIterator();
    ubrk_setUText(iterator, text.get(), &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU break iterator: ") + u_errorName(status));

    // For UTF-8 UText the iterator's indexes are byte offsets.
    std::int32_t start = ubrk_first(iterator);
    for (std::int32_t end = ubrk_next(iterator); end != UBRK_DONE; start = end, end = ubrk_next(iterator))
        clusters.push_back(utf8Text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    // Detach before the UText goes away, so the cached iterator never points at freed text.
    static const UChar kEmpty[1] = {0};
    ubrk_setText(iterator, kEmpty, 0, &status);
    return clusters;
}

std::u32string scalars(std::string_view utf8Text) {
    std::u32string out;
    out.reserve(utf8Text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8Text.data());
    const auto length = static_cast<std::int64_t>(utf8Text.size());
    std::int64_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
        out.push_back(static_cast<char32_t>(scalar));
    }
    return out;
}

std::string utf8(char32_t scalar) {
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = 0xFFFD;
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(scalar));
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool isAlphanumeric(char32_t scalar) noexcept {
    constexpr std::uint32_t kMask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & kMask) != 0;
}

bool isWhitespace(char32_t scalar) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(scalar)) != 0; }

}  // namespace nadrel::text

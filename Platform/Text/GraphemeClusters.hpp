#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nadrel::text {

// UTF-8 in, UTF-8 out. Ill-formed UTF-8 never fails: each bad sequence reads
// as U+FFFD (the Unicode "maximal subpart" rule), and byte offsets still point
// into the caller's text.

/// The extended grapheme clusters (user-perceived characters) of `utf8`, in
/// order, as views into it, from ICU's character break rules. Empty text
/// gives none.
std::vector<std::string_view> graphemeClusters(std::string_view utf8);

/// The Unicode scalars of `utf8`, in order.
std::u32string scalars(std::string_view utf8);

/// The UTF-8 form of one scalar (a surrogate or out-of-range value gives
/// U+FFFD).
std::string utf8(char32_t scalar);

/// General category L (letters), M (marks) or N (numbers).
bool isAlphanumeric(char32_t scalar) noexcept;

/// The Unicode White_Space property.
bool isWhitespace(char32_t scalar) noexcept;

}  // namespace nadrel::text

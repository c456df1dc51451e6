#pragma once

namespace nadrel::text {

/// Whether a code point counts as a word character for regular-expression
/// word boundaries: alphabetic, mark, decimal digit, connector punctuation,
/// or a zero-width joiner/non-joiner (the definition ICU's \w uses).
bool isWordCharacter(char32_t codePoint) noexcept;

/// Whether a code point is white space as ICU's \s defines it:
/// tab, line feed, form feed, carriage return and the separators \p{Z}.
bool isRegexWhiteSpace(char32_t codePoint) noexcept;

}  // namespace nadrel::text

#pragma once

#include <string>
#include <string_view>

namespace nadrel::text {

/// The Unicode scalars of UTF-8 text, in order; an ill-formed sequence reads
/// as U+FFFD (ICU's "maximal subpart" rule). Never throws but std::bad_alloc.
std::u32string scalars(std::string_view utf8);

/// Whether a scalar's general category is L (letter), M (mark) or N (number).
bool isAlphanumeric(char32_t scalar) noexcept;

}  // namespace nadrel::text

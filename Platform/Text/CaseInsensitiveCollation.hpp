#pragma once

#include <compare>
#include <string_view>

namespace nadrel::text {

/// A localized case-insensitive comparison in the process's default locale:
/// letter case is ignored, accents are not, and digits compare as ordinary
/// characters ("Part 10" before "Part 2"), unlike localizedStandardCompare.
/// Texts are UTF-8; ill-formed sequences compare as U+FFFD. Thread-safe: every
/// thread keeps its own collator.
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) noexcept;

}  // namespace nadrel::text

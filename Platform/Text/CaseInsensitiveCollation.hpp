#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace nadrel::text {

/// A localized case-insensitive comparison in the process's default locale:
/// letter case is ignored, accents are not, and digits compare as ordinary
/// characters ("Part 10" before "Part 2"), unlike localizedStandardCompare.
/// Texts are UTF-8; ill-formed sequences compare as U+FFFD. Thread-safe: every
/// thread keeps its own collator.
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) noexcept;

/// The sort key of the same comparison (Collator::sortKey), for orders that
/// compare one text many times: keys compared byte by byte order as
/// localizedCaseInsensitiveCompare orders their texts.
std::string localizedCaseInsensitiveSortKey(std::string_view text);

}  // namespace nadrel::text

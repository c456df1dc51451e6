#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text rules that the audio core's library search index applies alike to
// indexed fields and to queries. They are its own: the application's library
// search keeps different ones.
namespace sorvan::librarysearch {

/// Case- and diacritic-folded in the current locale, lower-cased, every
/// scalar outside the general categories L, M and N replaced by a space, and
/// the words joined by single spaces with none at either end. "Beyoncé – Halo!"
/// becomes "beyonce halo", "AC/DC" becomes "ac dc"; blanks and punctuation
/// become "".
std::string normalizeSearchText(std::string_view text);

/// The words of a normalised text in order, duplicates kept ("the the end"
/// gives three). The results are slices of `normalized`.
std::vector<std::string_view> searchTokens(std::string_view normalized);

/// A token's first three characters (extended grapheme clusters), or the
/// whole token when shorter: "beyonce" → "bey", "日本語です" → "日本語". A
/// slice of `token`.
std::string_view prefixKey(std::string_view token);

/// The raw text folded as in the first step of normalizeSearchText, and
/// nothing else: the order of last resort between equally scored results.
std::string tieBreakText(std::string_view raw);

/// The key that orders tie-break texts as the current locale's
/// case-insensitive collation does, compared byte by byte.
std::string tieBreakSortKey(std::string_view tiebreaker);

/// Whether the token holds a scalar above U+007F.
bool containsNonASCII(std::string_view token) noexcept;

}  // namespace sorvan::librarysearch

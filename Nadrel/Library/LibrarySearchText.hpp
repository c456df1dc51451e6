#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The texts behind the library's full-text search. FTS5's default tokenizer
// keeps a run of Chinese, Japanese or Korean characters without spaces as one
// token, so a search for part of such a name would find nothing: the index
// text adds every one- and two-character piece of such runs, and the match
// terms ask for exactly those pieces. Texts are UTF-8 and are handled as
// extended grapheme clusters ("characters"), each examined through its scalars.
namespace nadrel::searchtext {

struct ScalarRange {
    std::uint32_t lower;
    std::uint32_t upper;  // included
};

/// The Unicode blocks counted as CJK, in their fixed order.
const std::array<ScalarRange, 9>& cjkScalarRanges() noexcept;

bool isCJKScalar(char32_t scalar) noexcept;

/// A character with at least one scalar outside the CJK ranges.
bool hasNonCJKScalar(std::string_view character);
/// A character with a scalar that is not alphanumeric, or one that is CJK.
bool breaksPlainRun(std::string_view character);
/// Whether the text holds a scalar of general category L, M or N.
bool hasAlphanumericScalar(std::string_view text);

using CharacterTest = bool (*)(std::string_view character);

/// The maximal runs of consecutive characters for which `isSeparator` is
/// false, in text order; separators are dropped and no run is empty.
std::vector<std::string> splitIntoRuns(std::string_view text, CharacterTest isSeparator);

/// A run's characters one by one, then (two or more characters) its adjacent pairs.
std::vector<std::string> cjkUnigramsAndBigrams(std::string_view run);

/// What the index stores for a title or a name: the text itself, followed by
/// the one- and two-character pieces of its CJK runs when it has any.
std::string searchIndexText(std::string_view text);

/// FTS5 terms for what the user typed, to be joined with " AND ": a quoted
/// prefix term per ordinary word, exact quoted pairs (or a single character)
/// per CJK run. Every term is an FTS5 string, so nothing typed can change the
/// query's syntax. Control characters other than whitespace are dropped.
/// Empty when the text holds nothing searchable.
std::vector<std::string> ftsMatchQuery(std::string_view text);

/// `text` between double quotes with inner double quotes doubled.
std::string quotedTerm(std::string_view text);

}  // namespace nadrel::searchtext

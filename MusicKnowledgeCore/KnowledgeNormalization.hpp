#pragma once

#include "MusicKnowledgeCore/KnowledgeTagType.hpp"
#include "MusicKnowledgeCore/SourceFact.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace nadrel::knowledge {

// Which tag type a metadata field feeds, and which tag names a raw value
// yields. Case changes use the full Unicode mappings of the root locale, so
// results never depend on the user's language; "whitespace" is the Unicode
// White_Space property. There is no alias table: two writings meet in one tag
// only when these steps make them the same text. None of these throws
// anything but std::bad_alloc.
namespace KnowledgeNormalization {

/// The field name trimmed and lower-cased, looked up exactly; unknown
/// names (and "title") give `other`.
KnowledgeTagType tagType(std::string_view field);

/// Display form: words capitalised (first user-perceived character
/// upper-cased, the rest lower-cased) and joined with "-"; "_" counts as a
/// space, the en dash and the non-breaking hyphen as "-". May be empty.
std::string canonicalName(std::string_view text);

/// The canonical name lower-cased.
std::string canonicalKey(std::string_view text);

/// The non-empty canonical names of the pieces between "," and ";", in order,
/// repeats kept.
std::vector<std::string> splitValues(std::string_view rawValue);

/// The tag names one fact yields for a type. A "year" fact of type era within
/// 1000...2999 gives its decade ("1994" → "1990s"); every other fact is split.
std::vector<std::string> tagValues(const SourceFact& fact, KnowledgeTagType type);

}  // namespace KnowledgeNormalization
}  // namespace nadrel::knowledge

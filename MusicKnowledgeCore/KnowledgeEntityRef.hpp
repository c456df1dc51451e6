#pragma once

#include "Platform/Json/JsonCoding.hpp"

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace nadrel::knowledge {

/// What a described entity is; the raw text is the case name.
enum class KnowledgeEntityKind { artist, album, track };

std::string_view rawValue(KnowledgeEntityKind kind) noexcept;
/// False (and `out` unchanged) for any text that is not a raw value.
bool parseRawValue(std::string_view text, KnowledgeEntityKind& out) noexcept;

/// One entity of the library, by kind and the library's identifier.
struct KnowledgeEntityRef {
    KnowledgeEntityKind kind = KnowledgeEntityKind::album;
    std::string id;

    bool operator==(const KnowledgeEntityRef&) const = default;
    /// Kind in case order, then identifier by code points; for ordered maps.
    auto operator<=>(const KnowledgeEntityRef&) const = default;
};

void to_json(json::Json& out, const KnowledgeEntityRef& ref);
/// Throws json::DecodingError on a missing key or an unknown kind.
void from_json(const json::Json& in, KnowledgeEntityRef& ref);

}  // namespace nadrel::knowledge

template <>
struct std::hash<nadrel::knowledge::KnowledgeEntityRef> {
    std::size_t operator()(const nadrel::knowledge::KnowledgeEntityRef& ref) const noexcept;
};

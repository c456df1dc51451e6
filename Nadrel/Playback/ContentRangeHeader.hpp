#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel {

/// The byte range a 206 reply says it carries.
struct ContentRange {
    std::int64_t start = 0;
    std::int64_t end = 0;  // inclusive
    std::int64_t total = 0;
    bool operator==(const ContentRange&) const = default;
};

/// Parses "bytes <start>-<end>/<total>" (the unit word in any letter case).
/// Numbers are decimal 64-bit integers with an optional sign and nothing
/// else, not even spaces. Gives none for an absent or unreadable header, an
/// unknown total ("*"), an end before the start, and a total that is
/// negative or does not cover the end (a length the file cannot have).
std::optional<ContentRange> parseContentRange(const std::optional<std::string>& value);

}  // namespace nadrel

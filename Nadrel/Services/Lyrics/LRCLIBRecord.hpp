#pragma once

#include "Platform/Json/JsonCoding.hpp"

#include <optional>
#include <string>

namespace nadrel {

/// One lyrics record of the LRCLIB service. Every member is optional; a
/// member of the wrong JSON type refuses the whole record.
struct LRCLIBRecord {
    std::optional<std::string> trackName;
    std::optional<std::string> artistName;
    std::optional<std::string> albumName;
    std::optional<double> duration;  // seconds
    std::optional<bool> instrumental;
    std::optional<std::string> plainLyrics;
    std::optional<std::string> syncedLyrics;

    bool operator==(const LRCLIBRecord&) const = default;
};

void from_json(const json::Json& in, LRCLIBRecord& value);

}  // namespace nadrel

#pragma once

#include "Platform/Time/Date.hpp"

#include <cstdint>
#include <optional>

namespace nadrel {

/// The server library's scan state, as the freshness decisions read it.
struct LibraryScanFacts {
    bool isScanning = false;
    std::optional<std::int64_t> songCount;
    std::optional<Date> lastScan;  // the last completed scan
    bool operator==(const LibraryScanFacts&) const = default;
};

}  // namespace nadrel

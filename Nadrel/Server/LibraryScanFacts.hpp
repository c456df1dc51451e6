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

    /// Whether the facts can tell a changed catalogue from an unchanged one:
    /// without a scan date or a song count they say nothing about it.
    bool hasChangeEvidence() const noexcept { return lastScan.has_value() || songCount.has_value(); }

    bool operator==(const LibraryScanFacts&) const = default;
};

}  // namespace nadrel

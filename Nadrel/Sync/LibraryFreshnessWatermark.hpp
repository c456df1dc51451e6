#pragma once

#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Time/Date.hpp"

#include <cstdint>
#include <optional>

namespace nadrel {

/// What the local index was last reconciled against, per server, and how
/// recent failures went. Kept as JSON in the server's freshness file.
struct LibraryFreshnessWatermark {
    std::optional<Date> lastScan;
    std::optional<std::int64_t> songCount;
    std::optional<Date> probedAt;
    std::optional<Date> refreshedAt;
    std::optional<Date> failedAt;
    std::int64_t consecutiveFailures = 0;

    /// Every optional absent and no failures: a server without a freshness file.
    static const LibraryFreshnessWatermark& empty();

    bool operator==(const LibraryFreshnessWatermark&) const = default;
};

/// "consecutiveFailures" is required; absent optionals are left out; unknown
/// keys are ignored.
void to_json(json::Json& out, const LibraryFreshnessWatermark& value);
void from_json(const json::Json& in, LibraryFreshnessWatermark& value);

}  // namespace nadrel

#pragma once

#include <cstdint>

namespace nadrel {

/// Intervals and limits of the freshness decisions, in seconds.
struct LibraryFreshnessPolicy {
    double probeInterval = 20;
    double retryAfterFailure = 60;
    double maximumBackoff = 900;
    double refreshIntervalWithoutProbe = 300;
    double scanningRecheckInterval = 20;
    std::int64_t maximumScanRechecks = 15;

    /// The back-off after `consecutiveFailures` failures:
    /// retryAfterFailure × 2^(min(failures, 9) − 1), capped at maximumBackoff.
    double backoffDelay(std::int64_t consecutiveFailures) const;

    bool operator==(const LibraryFreshnessPolicy&) const = default;
};

}  // namespace nadrel

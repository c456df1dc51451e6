/*
 * Turns a failure count into a doubling, capped wait.
 */
#include "Nadrel/Sync/LibraryFreshnessPolicy.hpp"

#include <algorithm>
#include <cmath>

namespace nadrel {

double LibraryFreshnessPolicy::backoffDelay(std::int64_t consecutiveFailures) const {
    const auto exponent = std::min<std::int64_t>(consecutiveFailures, 9) - 1;
    // By default four failures give 480 s, five the 900 s cap.
    return std::min(retryAfterFailure * std::pow(2.0, static_cast<double>(exponent)), maximumBackoff);
}

}  // namespace nadrel

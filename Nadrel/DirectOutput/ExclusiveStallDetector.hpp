#pragma once

#include <optional>

namespace nadrel {

/// The drain watch of a playing stream: how long the renderer may stay
/// drained before a stall is reported, and the current drained stretch.
struct ExclusiveStallDetector {
    double budgetSeconds = 2.0;
    bool isStalled = false;
    std::optional<double> drainedSince;  ///< monotonic seconds
    bool operator==(const ExclusiveStallDetector&) const = default;
};

}  // namespace nadrel

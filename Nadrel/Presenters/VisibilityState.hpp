#pragma once

#include <optional>

namespace nadrel {

/// An axis-aligned rectangle in one coordinate space.
struct ViewRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

/// The share of `item`'s area inside `viewport`, 0...1; 0 for an empty item.
double visibleFraction(const ViewRect& item, const ViewRect& viewport) noexcept;

/// Visibility against a threshold (0.05 for artwork cards and rows, 0.01 for
/// the search page's next-page row), reported only when it flips. The first
/// measurement always reports. Main thread only.
class VisibilityState {
public:
    static constexpr double kArtworkThreshold = 0.05;
    static constexpr double kNextPageThreshold = 0.01;

    explicit VisibilityState(double threshold = kArtworkThreshold) noexcept : threshold_(threshold) {}

    void setThreshold(double threshold) noexcept { threshold_ = threshold; }
    double threshold() const noexcept { return threshold_; }

    /// Visible means fraction > 0 and fraction >= threshold. Returns the
    /// new visibility when it differs from the last reported one.
    std::optional<bool> measure(double fraction) noexcept;
    /// The item left the screen (destroyed or hidden): reports invisible
    /// when it was last reported visible.
    std::optional<bool> disappear() noexcept;

    std::optional<bool> lastReported() const noexcept { return reported_; }

private:
    double threshold_;
    std::optional<bool> reported_;
};

}  // namespace nadrel

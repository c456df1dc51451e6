/*
 * Computes how much of an item a viewport shows and turns such shares into visibility changes,
 * remembering the last report to suppress repeats.
 */
#include "Nadrel/Presenters/VisibilityState.hpp"

#include <algorithm>
#include <cmath>

namespace nadrel {

double visibleFraction(const ViewRect& item, const ViewRect& viewport) noexcept {
    const double area = item.width * item.height;
    // Written as a negation so that a NaN area is rejected too.
    if (!(area > 0) || !std::isfinite(area)) return 0;
    const double left = std::max(item.x, viewport.x);
    const double right = std::min(item.x + item.width, viewport.x + viewport.width);
    const double top = std::max(item.y, viewport.y);
    const double bottom = std::min(item.y + item.height, viewport.y + viewport.height);
    if (!(right > left) || !(bottom > top)) return 0;
    // A 100 by 100 item with 30 of its width inside gives 0.3; the clamp absorbs rounding.
    return std::clamp((right - left) * (bottom - top) / area, 0.0, 1.0);
}

std::optional<bool> VisibilityState::measure(double fraction) noexcept {
    // With a threshold of 0, the first test keeps an off-screen item invisible.
    const bool visible = fraction > 0 && fraction >= threshold_;
    if (reported_ == visible) return std::nullopt;
    reported_ = visible;
    return visible;
}

std::optional<bool> VisibilityState::disappear() noexcept {
    if (reported_ != true) return std::nullopt;
    reported_ = false;
    return false;
}

}  // namespace nadrel

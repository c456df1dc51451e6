/*
 * Turns a container's size into the split view's column width and height, and a colour scheme into
 * its colours, keeping no state between calls.
 */
#include "Nadrel/Presenters/LibrarySplitLayout.hpp"

#include <algorithm>
#include <cmath>

namespace nadrel {

double LibrarySplitLayout::indexWidth(double availableWidth) noexcept {
    // Infinity also ends here, so it gives the narrowest column and not the widest.
    if (!std::isfinite(availableWidth)) return kMinimumIndexWidth;
    // A width of 1200 gives 276; below about 1087 the result stays at 250, above about 1391 at
    // 320.
    return std::clamp(availableWidth * kIndexWidthShare, kMinimumIndexWidth, kMaximumIndexWidth);
}

double LibrarySplitLayout::detailHeight(double containerHeight) noexcept {
    if (!std::isfinite(containerHeight)) return kMinimumHeight;
    return std::max(containerHeight - kHeaderAllowance, kMinimumHeight);
}

RgbaColor LibrarySplitLayout::indexBackground(ColorScheme scheme) noexcept {
    return scheme == ColorScheme::dark ? RgbaColor{0.09, 0.09, 0.09, 0.42} : RgbaColor{0.961, 0.965, 0.973, 0.42};
}

RgbaColor LibrarySplitLayout::divider(ColorScheme scheme) noexcept {
    return scheme == ColorScheme::dark ? RgbaColor{0.161, 0.161, 0.176, 1} : RgbaColor{0.863, 0.886, 0.914, 1};
}

}  // namespace nadrel

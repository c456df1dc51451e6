#pragma once

#include "Nadrel/Presenters/NadrelAppearance.hpp"
#include "Nadrel/Presenters/ShellPalette.hpp"

namespace nadrel {

/// The geometry and colours of the split view that the artists and genres
/// pages share: an index column on the leading side, a divider, and the
/// detail of the selected entry filling the rest. Pure.
struct LibrarySplitLayout {
    /// The index column takes this share of the available width, within
    /// the bounds below.
    static constexpr double kIndexWidthShare = 0.23;
    static constexpr double kMinimumIndexWidth = 250;
    static constexpr double kMaximumIndexWidth = 320;
    /// The split view is the container's height less the page's header
    /// and margins, but never so short that the index shows only a row or two.
    static constexpr double kHeaderAllowance = 150;
    static constexpr double kMinimumHeight = 320;

    /// The index's rows: spacing between them and the list's insets.
    static constexpr double kIndexRowSpacing = 2;
    static constexpr double kIndexVerticalInset = 8;
    static constexpr double kIndexHorizontalInset = 10;

    /// The artists page insets its detail pane; the genres page does not.
    static constexpr double kArtistDetailLeadingInset = 24;
    static constexpr double kArtistDetailTrailingInset = 28;

    /// The width of the index column for the split view's available width
    /// (a width that is not a number gives the narrowest column).
    static double indexWidth(double availableWidth) noexcept;
    /// The split view's height in a container of `containerHeight`
    /// (`libraryDetailHeight`): a height that is not a number gives the minimum.
    static double detailHeight(double containerHeight) noexcept;

    /// The index column's background and the divider between the columns.
    static RgbaColor indexBackground(ColorScheme scheme) noexcept;
    static RgbaColor divider(ColorScheme scheme) noexcept;
};

}  // namespace nadrel

#pragma once

#include <string_view>

namespace nadrel {

/// The sizes of the album shelves and grids for the cover-size setting:
/// "small" gives small cards, any other text the large ones. Pure.
struct LibraryCollectionLayout {
    double railSide = 184;     // a rail card's cover edge and width
    double gridMinimum = 184;  // narrowest grid column
    double gridMaximum = 226;  // widest grid column
    double gridSpacing = 22;   // between grid columns and rows

    bool operator==(const LibraryCollectionLayout&) const = default;

    static LibraryCollectionLayout forThumbnailSize(std::string_view selection) noexcept;

    struct Columns {
        int count = 1;
        double width = 0;
        bool operator==(const Columns&) const = default;
    };
    /// An adaptive grid in `availableWidth`: as many columns of at least the
    /// minimum as fit with their spacing, sharing the rest up to the
    /// maximum. A width narrower than one column gives one column that
    /// fills it.
    Columns columns(double availableWidth) const noexcept;
};

}  // namespace nadrel

#include "Nadrel/Presenters/LibraryCollectionLayout.hpp"

#include "Nadrel/Presenters/AlbumThumbnailSize.hpp"

#include <algorithm>
#include <cmath>

namespace nadrel {

LibraryCollectionLayout LibraryCollectionLayout::forThumbnailSize(std::string_view selection) noexcept {
    // The small grid's narrowest column (126) is below the small card (132)
    // on purpose: small covers pack more columns into a narrow window.
    if (AlbumThumbnailSize::isSmall(selection)) return {132, 126, 156, 16};
    return {184, 184, 226, 22};
}

LibraryCollectionLayout::Columns LibraryCollectionLayout::columns(double availableWidth) const noexcept {
    if (!std::isfinite(availableWidth) || availableWidth <= 0) return {1, 0};
    const int count = std::max(1, static_cast<int>(std::floor((availableWidth + gridSpacing) / (gridMinimum + gridSpacing))));
    const double shared = (availableWidth - gridSpacing * (count - 1)) / count;
    return {count, std::min(gridMaximum, shared)};
}

}  // namespace nadrel

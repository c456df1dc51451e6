/*
 * Chooses an album cell's caption and badge purely from the values passed in.
 */
#include "Nadrel/Presenters/AlbumGridCellPresenter.hpp"

#include <algorithm>

namespace nadrel {

std::string AlbumGridCellPresenter::caption(bool showsYear, std::optional<std::int64_t> year,
                                            const std::string& artistName) {
    if (!showsYear || !year) return artistName;
    return std::to_string(*year) + " \u00B7 " + artistName;
}

AlbumGridCellPresenter::Badge AlbumGridCellPresenter::badge(const std::optional<AlbumDownloadProgress>& progress,
                                                            bool availableOffline) {
    if (progress) {
        // The check for at least one byte also keeps zero out of the division below; the ring then
        // has no fraction.
        if (!progress->expectedBytes || *progress->expectedBytes < 1) return {BadgeKind::progress, std::nullopt};
        const double fraction =
            static_cast<double>(progress->receivedBytes) / static_cast<double>(*progress->expectedBytes);
        // Receiving 120 bytes of an expected 100 gives 1.2, which is limited to 1.0.
        return {BadgeKind::progress, std::clamp(fraction, 0.0, 1.0)};
    }
    if (availableOffline) return {BadgeKind::offline, std::nullopt};
    return {};
}

}  // namespace nadrel

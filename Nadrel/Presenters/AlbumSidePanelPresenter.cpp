/*
 * Turns the album, its offline state, its download progress and the loading flags into the texts,
 * symbols and flags the side panel shows. Nothing is stored, so each result depends on the
 * arguments alone. The download control reuses the progress fraction and the play rule, so these
 * stay consistent across the panel.
 */
#include "Nadrel/Presenters/AlbumSidePanelPresenter.hpp"

#include <algorithm>

namespace nadrel {

std::string AlbumSidePanelPresenter::captionLine(const Album& album, std::size_t loadedTrackCount) {
    std::string tracks = std::to_string(loadedTrackCount) + " tracks";
    if (!album.year) return tracks;
    return std::to_string(*album.year) + " · " + tracks;
}

std::optional<AlbumSidePanelPresenter::Badge> AlbumSidePanelPresenter::offlineBadge(
    std::optional<OfflineState> state) {
    if (!state) return std::nullopt;
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a state is added.
    switch (*state) {
        case OfflineState::queued:
        case OfflineState::staging:
        case OfflineState::downloading:
        case OfflineState::verifying:
        case OfflineState::committing:
            return Badge{"Downloading\u2026", "arrow.down.circle"};
        case OfflineState::available:
            return Badge{"Available offline", "arrow.down.circle.fill"};
        case OfflineState::failed:
            return Badge{"Download failed", "exclamationmark.triangle"};
    }
    return std::nullopt;
}

std::optional<double> AlbumSidePanelPresenter::progressValue(const AlbumDownloadProgress& progress) {
    if (!progress.expectedBytes || *progress.expectedBytes < 1) return std::nullopt;
    const double value = static_cast<double>(progress.receivedBytes) / static_cast<double>(*progress.expectedBytes);
    return std::clamp(value, 0.0, 1.0);
}

// Progress is tested first and wins over any stored state; then an available album offers removal;
// whatever remains offers some form of download.
AlbumSidePanelPresenter::DownloadControl AlbumSidePanelPresenter::downloadControl(
    std::optional<OfflineState> state, const std::optional<AlbumDownloadProgress>& progress, bool isLoading,
    bool hasTracks, NadrelLanguage language) {
    DownloadControl control;
    if (progress) {
        control.action = DownloadAction::cancelDownload;
        control.showsProgress = true;
        control.progressValue = progressValue(*progress);
        const auto percent = progress->percentText();
        // The bar and the percentage appear together or not at all.
        if (control.progressValue && percent) {
            control.label = std::string(language.text(NadrelText::downloadingLabel)) + " " + *percent;
        } else {
            // The fraction may be set while the percent text is missing, so it is cleared to
            // select the spinner.
            control.progressValue.reset();
            control.label = std::string(language.text(NadrelText::cancelDownload));
        }
        return control;
    }
    if (state == OfflineState::available) {
        control.action = DownloadAction::removeOffline;
        control.label = std::string(language.text(NadrelText::removeDownload));
        control.symbol = "arrow.down.circle.fill";
        return control;
    }
    control.action = DownloadAction::download;
    control.symbol = "arrow.down.circle";
    // Only this form can be disabled; cancelling and removing stay possible while tracks load or
    // when none are loaded.
    control.isDisabled = !canPlay(isLoading, hasTracks);
    NadrelText key = NadrelText::download;
    if (state == OfflineState::failed) {
        key = NadrelText::downloadAgain;
    } else if (state) {
        // A state such as queued or downloading without progress arrives here, so the button
        // offers to resume.
        key = NadrelText::resumeDownload;
    }
    control.label = std::string(language.text(key));
    return control;
}

AlbumSidePanelPresenter::TrackArea AlbumSidePanelPresenter::trackArea(bool isLoading, bool hasTracks) noexcept {
    // Loaded tracks stay visible during a reload, because they are tested before the loading flag.
    if (hasTracks) return TrackArea::tracks;
    return isLoading ? TrackArea::placeholders : TrackArea::noTracksMessage;
}

std::int64_t AlbumSidePanelPresenter::placeholderRowCount(std::int64_t songCount) noexcept {
    // A count of 0 gives 1 row, 12 gives 12 and 300 gives 24.
    return std::clamp<std::int64_t>(songCount, 1, 24);
}

}  // namespace nadrel

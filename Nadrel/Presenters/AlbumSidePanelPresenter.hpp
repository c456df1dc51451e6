#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Localization/NadrelLanguage.hpp"
#include "Nadrel/Offline/AlbumDownloadProgress.hpp"
#include "Nadrel/Offline/OfflineDownloadStore.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

/// The decisions of the album side panel: caption, offline badge, the
/// download control, the track area and its rows. Pure functions; main thread.
struct AlbumSidePanelPresenter {
    using OfflineState = OfflineDownloadStore::State;

    /// "1997 · 12 tracks", or "12 tracks" without a year; the count is that
    /// of the loaded tracks.
    static std::string captionLine(const Album& album, std::size_t loadedTrackCount);

    struct Badge {
        std::string text;  // fixed English text
        std::string symbol;
        bool operator==(const Badge&) const = default;
    };
    /// None (an empty, still 16-point-high badge) without an offline state.
    static std::optional<Badge> offlineBadge(std::optional<OfflineState> state);

    /// Play and Play Queue need loaded tracks and no load running.
    static bool canPlay(bool isLoading, bool hasTracks) noexcept { return !isLoading && hasTracks; }

    enum class DownloadAction { cancelDownload, removeOffline, download };
    struct DownloadControl {
        DownloadAction action = DownloadAction::download;
        /// The button's title; for the progress form the text beside the
        /// spinner or the bar ("Cancel download", "Downloading 42%").
        std::string label;
        /// Empty for the progress form.
        std::string symbol;
        bool isDisabled = false;
        /// The progress form only: present while a running download shows;
        /// `progressValue` present shows the 40-point bar, absent the spinner.
        bool showsProgress = false;
        std::optional<double> progressValue;
        bool operator==(const DownloadControl&) const = default;
    };
    static DownloadControl downloadControl(std::optional<OfflineState> state,
                                           const std::optional<AlbumDownloadProgress>& progress, bool isLoading,
                                           bool hasTracks, NadrelLanguage language);

    /// received / expected limited to 0 … 1; none without an expected size
    /// of at least one byte.
    static std::optional<double> progressValue(const AlbumDownloadProgress& progress);

    enum class TrackArea { noTracksMessage, placeholders, tracks };
    static TrackArea trackArea(bool isLoading, bool hasTracks) noexcept;

    /// The album's song count limited to 1 … 24.
    static std::int64_t placeholderRowCount(std::int64_t songCount) noexcept;

    /// The number column of the row at `index` (0-based): "1" for the first.
    static std::string rowNumberText(std::size_t index) { return std::to_string(index + 1); }

    static bool isCurrentRow(const std::optional<std::string>& currentTrackID, const Track& track) {
        return currentTrackID && *currentTrackID == track.id;
    }
};

}  // namespace nadrel

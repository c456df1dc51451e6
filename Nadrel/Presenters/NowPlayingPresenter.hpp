#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/ResolvedDelivery.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Localization/NadrelLanguage.hpp"
#include "Nadrel/Playback/PlaybackOutputStatus.hpp"
#include "Nadrel/Playback/PlaybackSession.hpp"
#include "Nadrel/Presenters/PlaybackScrubber.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel {

/// The decisions of the now-playing view: delivery line, scrubber range,
/// panels and queue rows. Pure functions; main thread in practice.
struct NowPlayingPresenter {
    /// While the view shows, the window's minimum size rises to this.
    static constexpr int kMinimumWidth = 1280;
    static constexpr int kMinimumHeight = 760;

    enum class Panel { queue, lyrics, related };
    static std::string_view panelRawValue(Panel panel) noexcept;
    static std::string_view panelTitle(Panel panel, NadrelLanguage language);

    /// "Direct · USB DAC · 96000 Hz", "Standard · Direct fallback", …; a
    /// sample rate that is not a finite number in the integer range is left
    /// out ("Direct · USB DAC").
    static std::string deliveryText(std::optional<DeliveryKind> deliveryKind, const PlaybackOutputStatus& outputStatus);

    /// The track's duration; 0 without one (or for a negative or non-finite one).
    static double duration(const std::optional<Track>& track);
    /// The slider's range end: the duration, at least 0.001.
    static double upperBound(const std::optional<Track>& track);
    /// The held position while dragging, else the snapshot's (whichever
    /// track it names), clamped to 0 … upper bound.
    static double displayedPosition(const PlaybackScrubber& scrubber, const PlaybackSession::Snapshot& snapshot,
                                    const std::optional<Track>& track);
    /// A dragged value is clamped to the duration itself.
    static void dragTo(PlaybackScrubber& scrubber, double value, const std::optional<Track>& track) {
        scrubber.dragTo(value, duration(track));
    }

    static std::string titleText(const std::optional<Track>& track, NadrelLanguage language);
    /// "Pause" while playing (a fixed text), else the "Play" key's text.
    static std::string playPauseHelp(PlaybackSession::State state, NadrelLanguage language);

    /// The line under a queue row's title: its album's title, nothing when
    /// the library does not know the album (an identifier is no text for
    /// people).
    static std::string queueRowAlbumText(const std::optional<Album>& album) { return album ? album->title : std::string(); }
    /// The queue row's number: index + 1.
    static std::string queueRowNumberText(std::size_t index) { return std::to_string(index + 1); }
    static bool isCurrentQueueRow(std::size_t index, std::optional<std::int64_t> currentIndex) noexcept {
        return currentIndex && *currentIndex >= 0 && static_cast<std::size_t>(*currentIndex) == index;
    }
    /// The window's now-playing layer: shown or not, and on which panel.
    struct Layer {
        bool isShowing = false;
        Panel panel = Panel::queue;
        bool operator==(const Layer&) const = default;
    };
    /// The player bar's cover button: nothing without a current track;
    /// otherwise toggles the view, opening it on the queue panel.
    static Layer afterNowPlayingButton(bool hasCurrentTrack, Layer layer) noexcept;
    /// The player bar's queue button: nothing without a current track; shows
    /// the queue panel, or hides the view when it already shows it.
    static Layer afterQueueButton(bool hasCurrentTrack, Layer layer) noexcept;

    /// Clear All shows on the queue panel only, enabled with a non-empty queue.
    static bool showsClearAll(Panel panel) noexcept { return panel == Panel::queue; }
    static bool isClearAllEnabled(std::size_t queueCount) noexcept { return queueCount > 0; }
};

}  // namespace nadrel

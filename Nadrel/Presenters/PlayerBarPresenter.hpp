#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/ResolvedDelivery.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Localization/NadrelLanguage.hpp"
#include "Nadrel/Playback/PlaybackFormatDisplay.hpp"
#include "Nadrel/Playback/PlaybackOutputStatus.hpp"
#include "Nadrel/Playback/PlaybackQueue.hpp"
#include "Nadrel/Playback/PlaybackSession.hpp"
#include "Nadrel/Presenters/PlaybackScrubber.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

class PlaybackCoordinator;
class Settings;

/// A transport button's look: symbol name, accent or secondary colour, and
/// its help text (already in the interface language, or an English source
/// text where the views translate it themselves).
struct PlayerButtonLook {
    std::string symbol;
    bool accent = false;
    std::string help;

    bool operator==(const PlayerButtonLook&) const = default;
};

/// The slot the bar's cover shows: the album's large cover, which the side
/// panel and the now-playing view ask for; the bar asks for none itself.
struct PlayerBarCover {
    std::string serverID;
    std::string imageID;
    std::int64_t pixelSize = 0;

    bool operator==(const PlayerBarCover&) const = default;
};

/// The decisions of the bottom player bar, free of any toolkit: the view
/// binds to these results and keeps only its scrubber. Pure functions; main
/// thread in practice.
struct PlayerBarPresenter {
    /// The user-defaults key the direct-output toggle writes.
    static constexpr const char* kDirectOutputSettingKey = "nadrel.directOutput.enabled.v1";
    /// The area word of the format line.
    static constexpr const char* kFormatLogArea = "format";

    /// The snapshot's position when it belongs to `track` (both without an
    /// id also count as the same), else 0.
    static double playbackPosition(const PlaybackSession::Snapshot& snapshot, const std::optional<Track>& track);

    /// The track's duration (0 when absent, negative or not finite), at least 1.
    static double upperBound(const std::optional<Track>& track);

    /// What the slider and elapsed time show.
    static double displayedPosition(const PlaybackScrubber& scrubber, const PlaybackSession::Snapshot& snapshot,
                                    const std::optional<Track>& track);

    /// The slider can be used only with a track that has a duration.
    static bool isSliderEnabled(const std::optional<Track>& track);

    /// The total time text ("0:00" without a duration).
    static std::string totalTimeText(const std::optional<Track>& track);

    /// The pixel size of the cover's slot.
    static constexpr std::int64_t kCoverPixelSize = 1024;
    /// The cover of the current track's album; none without an album (the
    /// placeholder alone).
    static std::optional<PlayerBarCover> cover(const std::optional<Album>& album);

    /// The title line: the track's title or "Nothing playing".
    static std::string titleText(const std::optional<Track>& track, NadrelLanguage language);

    /// The line under the title: artist (or "Navidrome") and the source format,
    /// else a suffix chosen by delivery kind and output status.
    static std::string sourceLine(const std::optional<Album>& album, const std::optional<PlaybackFormatDisplay>& display,
                                  std::optional<DeliveryKind> deliveryKind, const PlaybackOutputStatus& outputStatus);

    /// The fixed suffix of the source line when no source format is known.
    static std::string sourceSuffix(std::optional<DeliveryKind> deliveryKind, const PlaybackOutputStatus& outputStatus);

    struct OutputLine {
        std::string text;
        bool emphasised = false;  // semibold in the accent colour: bit-perfect only
        bool operator==(const OutputLine&) const = default;
    };
    /// None without a display or with an empty output line.
    static std::optional<OutputLine> outputLine(const std::optional<PlaybackFormatDisplay>& display);

    static PlayerButtonLook shuffleButton(bool isShuffleEnabled, NadrelLanguage language);
    static PlayerButtonLook repeatButton(PlaybackQueue::RepeatMode mode, NadrelLanguage language);
    /// off → all → one → off.
    static PlaybackQueue::RepeatMode nextRepeatMode(PlaybackQueue::RepeatMode mode) noexcept;
    /// Help "Pause" while playing, else "Play" (English source texts that
    /// the view translates).
    static PlayerButtonLook playPauseButton(PlaybackSession::State state);

    /// Direct output counts as active only while enabled and exclusive.
    static bool isDirectOutputActive(bool enabled, const PlaybackOutputStatus& outputStatus) noexcept;
    /// The badge: symbol, accent while active, and the help text that is
    /// also its accessibility label.
    static PlayerButtonLook directOutputBadge(bool enabled, const PlaybackOutputStatus& outputStatus,
                                              NadrelLanguage language);
    static std::string directOutputText(bool enabled, const PlaybackOutputStatus& outputStatus,
                                        NadrelLanguage language);

    /// The repeat button: the next mode on the queue, then the queue is
    /// persisted. Returns the new mode.
    static PlaybackQueue::RepeatMode pressRepeat(PlaybackQueue& queue);
    /// The shuffle button: the opposite of the queue's shuffle state.
    static void toggleShuffle(PlaybackQueue& queue) { queue.setShuffle(!queue.isShuffleEnabled()); }
    /// The direct-output button: inverts the coordinator's setting, stores
    /// it, clears the last direct-output failure. Playback in progress is not
    /// restarted; the next attempt reads the setting. Returns the new value.
    static bool toggleDirectOutput(PlaybackCoordinator& coordinator, Settings& settings);

    /// Writes the toggled direct-output value under its key and returns it.
    /// The caller hands it to the coordinator and clears the last failure;
    /// nothing restarts.
    static bool toggleDirectOutput(bool current, Settings& settings);

    /// "12 tracks": the English source text the view translates.
    static std::string queueCountText(std::int64_t count);
};

}  // namespace nadrel

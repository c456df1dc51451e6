/*
 * Decides what the bottom player bar displays and what its toggle buttons change. The display
 * functions turn a track, album, session snapshot or output status into text, numbers or a button
 * look, and keep nothing between calls. A position goes from the snapshot, through a check that it
 * belongs to the shown track, into the scrubber, which puts the held position in its place during
 * a drag. The direct-output badge and its text combine the user's setting with the reported output
 * status. Functions that change state act only on the queue, settings or coordinator handed to
 * them.
 */
#include "Nadrel/Presenters/PlayerBarPresenter.hpp"

#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Presenters/PlaybackTimeText.hpp"
#include "Platform/Settings/Settings.hpp"

#include <algorithm>
#include <cmath>

namespace nadrel {
namespace {

constexpr const char* kPlayerBarSeparator = " · ";

// Shared by the slider's range and the total time, so both treat a missing, negative or non-finite
// duration as 0.
double playerBarDuration(const std::optional<Track>& track) {
    if (!track || !track->duration || !std::isfinite(*track->duration) || *track->duration < 0) return 0;
    return *track->duration;
}

}  // namespace

double PlayerBarPresenter::playbackPosition(const PlaybackSession::Snapshot& snapshot,
                                            const std::optional<Track>& track) {
    // Made optional so that it compares directly with the snapshot's id. A snapshot naming another
    // track yields 0, so one track's position is not shown against another's length.
    const std::optional<std::string> trackID = track ? std::optional<std::string>(track->id) : std::nullopt;
    return snapshot.trackID == trackID ? snapshot.mediaPosition : 0;
}

double PlayerBarPresenter::upperBound(const std::optional<Track>& track) {
    // The floor of 1 keeps the slider's range from collapsing to nothing. A track without a
    // duration gets the range 0 to 1 while its total time still reads "0:00".
    return std::max(playerBarDuration(track), 1.0);
}

double PlayerBarPresenter::displayedPosition(const PlaybackScrubber& scrubber,
                                             const PlaybackSession::Snapshot& snapshot,
                                             const std::optional<Track>& track) {
    // While the snapshot names a different track the scrubber receives 0, so the bar shows the
    // start of the new track unless a drag holds its own position.
    return scrubber.displayed(playbackPosition(snapshot, track), upperBound(track));
}

bool PlayerBarPresenter::isSliderEnabled(const std::optional<Track>& track) {
    return track && track->duration.has_value();
}

std::string PlayerBarPresenter::totalTimeText(const std::optional<Track>& track) {
    return PlaybackTimeText::elapsed(playerBarDuration(track));
}

std::string PlayerBarPresenter::titleText(const std::optional<Track>& track, NadrelLanguage language) {
    return track ? track->title : std::string(language.text(NadrelText::nothingPlaying));
}

std::string PlayerBarPresenter::sourceSuffix(std::optional<DeliveryKind> deliveryKind,
                                             const PlaybackOutputStatus& outputStatus) {
    // An empty delivery kind compares unequal to offline, so an unknown delivery takes the general
    // wording below.
    if (deliveryKind == DeliveryKind::offline) {
        if (const auto* exclusive = outputStatus.exclusive()) {
            return exclusive->bitPerfect ? "Offline · Bit-Perfect" : "Offline · Direct";
        }
        return "Offline · Standard";
    }
    if (outputStatus.isExclusivePCM()) return "Direct";
    if (outputStatus.isUnavailable()) return "Standard · fallback";
    return "Standard";
}

std::string PlayerBarPresenter::sourceLine(const std::optional<Album>& album,
                                           const std::optional<PlaybackFormatDisplay>& display,
                                           std::optional<DeliveryKind> deliveryKind,
                                           const PlaybackOutputStatus& outputStatus) {
    const std::string base = album ? album->artistName : std::string("Navidrome");
    // A display whose source line is empty is treated like no display, which keeps the separator
    // from ending the line with nothing after it.
    if (display && !display->sourceLine.empty()) return base + kPlayerBarSeparator + display->sourceLine;
    return base + kPlayerBarSeparator + sourceSuffix(deliveryKind, outputStatus);
}

std::optional<PlayerBarPresenter::OutputLine> PlayerBarPresenter::outputLine(
    const std::optional<PlaybackFormatDisplay>& display) {
    if (!display || display->outputLine.empty()) return std::nullopt;
    return OutputLine{display->outputLine, display->isBitPerfect};
}

PlayerButtonLook PlayerBarPresenter::shuffleButton(bool isShuffleEnabled, NadrelLanguage language) {
    // The accent shows the current state, while the help text names the opposite one, which is
    // what a press leads to.
    return {"shuffle", isShuffleEnabled,
            std::string(language.text(isShuffleEnabled ? NadrelText::shuffleOff : NadrelText::shuffleOn))};
}

// Unlike shuffle, the help names the mode in force once repeat is on. The accent alone cannot tell
// the two active modes apart, so repeating one track also gets its own symbol.
PlayerButtonLook PlayerBarPresenter::repeatButton(PlaybackQueue::RepeatMode mode, NadrelLanguage language) {
    switch (mode) {
        case PlaybackQueue::RepeatMode::off:
            return {"repeat", false, std::string(language.text(NadrelText::repeatModeHelp))};
        case PlaybackQueue::RepeatMode::all:
            return {"repeat", true, std::string(language.text(NadrelText::repeatAll))};
        case PlaybackQueue::RepeatMode::one:
            return {"repeat.1", true, std::string(language.text(NadrelText::repeatOne))};
    }
    // Reached only if the mode holds a value outside the enumerators; the button then looks as it
    // does for off.
    return {"repeat", false, std::string(language.text(NadrelText::repeatModeHelp))};
}

PlaybackQueue::RepeatMode PlayerBarPresenter::nextRepeatMode(PlaybackQueue::RepeatMode mode) noexcept {
    switch (mode) {
        case PlaybackQueue::RepeatMode::off: return PlaybackQueue::RepeatMode::all;
        case PlaybackQueue::RepeatMode::all: return PlaybackQueue::RepeatMode::one;
        case PlaybackQueue::RepeatMode::one: return PlaybackQueue::RepeatMode::off;
    }
    return PlaybackQueue::RepeatMode::off;
}

PlayerButtonLook PlayerBarPresenter::playPauseButton(PlaybackSession::State state) {
    if (state == PlaybackSession::State::playing) return {"pause.circle.fill", false, "Pause"};
    return {"play.circle.fill", false, "Play"};
}

bool PlayerBarPresenter::isDirectOutputActive(bool enabled, const PlaybackOutputStatus& outputStatus) noexcept {
    return enabled && outputStatus.isExclusivePCM();
}

std::string PlayerBarPresenter::directOutputText(bool enabled, const PlaybackOutputStatus& outputStatus,
                                                 NadrelLanguage language) {
    const std::string dash = " \u2014 ";
    // Tested before the status, so a disabled setting hides the device name or failure reason even
    // if the status still reports one.
    if (!enabled) {
        return std::string(language.text(NadrelText::directOutputDisabled)) + dash +
               std::string(language.text(NadrelText::directOutputToggle));
    }
    if (const auto* exclusive = outputStatus.exclusive()) {
        return std::string(exclusive->bitPerfect ? "Bit-Perfect" : "Direct") + kPlayerBarSeparator +
               exclusive->deviceName;
    }
    if (const auto* unavailable = outputStatus.unavailableReason()) {
        return std::string(language.text(NadrelText::directOutputDisabled)) + ": " + unavailable->reason;
    }
    // Enabled, but the status reports neither exclusive output nor a failure, so the text speaks
    // of the setting alone.
    return std::string(language.text(NadrelText::directOutputEnabled)) + dash +
           std::string(language.text(NadrelText::directOutputToggle));
}

std::optional<PlayerBarCover> PlayerBarPresenter::cover(const std::optional<Album>& album) {
    if (!album) return std::nullopt;
    // The album's own id serves as the image id, paired with the server id.
    return PlayerBarCover{album->serverID, album->id, kCoverPixelSize};
}

PlayerButtonLook PlayerBarPresenter::directOutputBadge(bool enabled, const PlaybackOutputStatus& outputStatus,
                                                       NadrelLanguage language) {
    std::string symbol = "waveform.slash";
    if (enabled) {
        const auto* exclusive = outputStatus.exclusive();
        // The checkmark needs exclusive output that is also bit-perfect. Enabled output in any
        // other state gets the plain waveform, and the accent then tells whether it is active.
        symbol = exclusive && exclusive->bitPerfect ? "waveform.badge.checkmark" : "waveform";
    }
    return {std::move(symbol), isDirectOutputActive(enabled, outputStatus),
            directOutputText(enabled, outputStatus, language)};
}

PlaybackQueue::RepeatMode PlayerBarPresenter::pressRepeat(PlaybackQueue& queue) {
    const auto mode = nextRepeatMode(queue.repeatMode());
    queue.setRepeatMode(mode);
    // Persisting comes after the change so that the new mode is part of what is saved.
    queue.persist();
    return mode;
}

bool PlayerBarPresenter::toggleDirectOutput(PlaybackCoordinator& coordinator, Settings& settings) {
    // The other overload inverts and stores the value; the coordinator then gets that same result,
    // which keeps the stored and the live setting equal. The last failure is cleared whichever way
    // the toggle went.
    const bool next = toggleDirectOutput(coordinator.directOutputEnabled(), settings);
    coordinator.setDirectOutputEnabled(next);
    coordinator.clearLastDirectOutputFailure();
    return next;
}

bool PlayerBarPresenter::toggleDirectOutput(bool current, Settings& settings) {
    const bool next = !current;
    settings.set(kDirectOutputSettingKey, next);
    return next;
}

std::string PlayerBarPresenter::queueCountText(std::int64_t count) { return std::to_string(count) + " tracks"; }

}  // namespace nadrel

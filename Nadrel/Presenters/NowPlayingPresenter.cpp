/*
 * Works out the now-playing view's texts, slider range and layer changes from the values passed
 * in. The delivery line combines the delivery kind with the output status, and the displayed
 * position passes through the scrubber with a range derived from the track's duration. The button
 * functions take the current layer and return the next one, which the caller has to store.
 */
#include "Nadrel/Presenters/NowPlayingPresenter.hpp"

#include <algorithm>
#include <cmath>

namespace nadrel {
namespace {

std::string nowPlayingDeviceText(const PlaybackOutputStatus::ExclusivePCM& exclusive) {
    std::string text = exclusive.deviceName;
    constexpr double kNowPlayingRateLimit = 9007199254740992.0;  // 2^53: whole numbers stay exact
    if (std::isfinite(exclusive.sampleRate) && std::fabs(exclusive.sampleRate) < kNowPlayingRateLimit) {
        text += " · " + std::to_string(static_cast<std::int64_t>(std::trunc(exclusive.sampleRate))) + " Hz";
    }
    return text;
}

}  // namespace

std::string_view NowPlayingPresenter::panelRawValue(Panel panel) noexcept {
    switch (panel) {
        case Panel::queue: return "queue";
        case Panel::lyrics: return "lyrics";
        case Panel::related: return "related";
    }
    // Reached only by a value outside the enumerators, since each named panel returns above.
    return "queue";
}

std::string_view NowPlayingPresenter::panelTitle(Panel panel, NadrelLanguage language) {
    switch (panel) {
        case Panel::queue: return language.text(NadrelText::queue);
        case Panel::lyrics: return language.text(NadrelText::lyrics);
        case Panel::related: return language.text(NadrelText::relatedAlbums);
    }
    return language.text(NadrelText::queue);
}

std::string NowPlayingPresenter::deliveryText(std::optional<DeliveryKind> deliveryKind,
                                              const PlaybackOutputStatus& outputStatus) {
    const auto* exclusive = outputStatus.exclusive();
    // An absent delivery kind compares unequal to offline and so takes the wording for the other
    // kinds below.
    if (deliveryKind == DeliveryKind::offline) {
        if (exclusive) {
            return std::string(exclusive->bitPerfect ? "Offline · Bit-Perfect · " : "Offline · Direct · ") +
                   nowPlayingDeviceText(*exclusive);
        }
        // An exclusive output has already returned, so this only separates an unavailable one,
        // shown as a fallback, from the standard case.
        return outputStatus.isUnavailable() ? "Offline · Standard fallback" : "Offline · Standard";
    }
    if (exclusive) return "Direct · " + nowPlayingDeviceText(*exclusive);
    return outputStatus.isUnavailable() ? "Standard · Direct fallback" : "Standard";
}

double NowPlayingPresenter::duration(const std::optional<Track>& track) {
    if (!track || !track->duration || !std::isfinite(*track->duration) || *track->duration < 0) return 0;
    return *track->duration;
}

double NowPlayingPresenter::upperBound(const std::optional<Track>& track) {
    // Keeps the slider's range from being empty: a track without a usable duration gets 0 to
    // 0.001, although a drag on it is still limited to 0.
    return std::max(duration(track), 0.001);
}

double NowPlayingPresenter::displayedPosition(const PlaybackScrubber& scrubber,
                                              const PlaybackSession::Snapshot& snapshot,
                                              const std::optional<Track>& track) {
    return scrubber.displayed(snapshot.mediaPosition, upperBound(track));
}

NowPlayingPresenter::Layer NowPlayingPresenter::afterNowPlayingButton(bool hasCurrentTrack, Layer layer) noexcept {
    if (!hasCurrentTrack) return layer;
    // The panel is reset only on opening; closing leaves it as it was. A hidden layer last on
    // lyrics therefore opens on the queue.
    if (!layer.isShowing) layer.panel = Panel::queue;
    layer.isShowing = !layer.isShowing;
    return layer;
}

NowPlayingPresenter::Layer NowPlayingPresenter::afterQueueButton(bool hasCurrentTrack, Layer layer) noexcept {
    if (!hasCurrentTrack) return layer;
    // Only a visible queue panel is hidden. From visible lyrics the button switches to the queue
    // and the view stays open.
    if (layer.isShowing && layer.panel == Panel::queue) return {false, Panel::queue};
    return {true, Panel::queue};
}

std::string NowPlayingPresenter::titleText(const std::optional<Track>& track, NadrelLanguage language) {
    return track ? track->title : std::string(language.text(NadrelText::nothingPlaying));
}

std::string NowPlayingPresenter::playPauseHelp(PlaybackSession::State state, NadrelLanguage language) {
    if (state == PlaybackSession::State::playing) return "Pause";
    return std::string(language.text(NadrelText::playAction));
}

}  // namespace nadrel

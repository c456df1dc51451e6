// The view model's actions of the now-playing view.
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/ViewModel/LibraryViewModel.hpp"

namespace nadrel {

void LibraryViewModel::clearQueue() {
    playback_->stopAndClear();
    publish(playbackDeliveryKind_, std::nullopt, Field::playbackDeliveryKind);
    publish(nowPlayingText_, std::string("Nothing playing"), Field::nowPlayingText);
}

}  // namespace nadrel

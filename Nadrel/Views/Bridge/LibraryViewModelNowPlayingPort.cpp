/*
 * Answers the now-playing view by fetching the view model from the bridge on each call and
 * forwarding to it or to its playback coordinator. The port stores nothing but the bridge
 * reference, so each answer reflects the state at the time of the call. Steps that move to another
 * track also pass the view model's current client, while a seek needs only the coordinator. The id
 * that requestRelatedArtwork returns is the one endRelatedArtwork expects.
 */
#include "Nadrel/Views/Bridge/LibraryViewModelNowPlayingPort.hpp"

#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Presenters/CurrentTrackAlbum.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

namespace nadrel {

LibraryViewModelNowPlayingPort::LibraryViewModelNowPlayingPort(LibraryViewModelBridge& bridge) : bridge_(bridge) {}

LibraryViewModel& LibraryViewModelNowPlayingPort::model() const { return bridge_.viewModel(); }

// The view model must have a playback coordinator by now: it is dereferenced without a test, here
// and in the other methods that reach the queue or session.
PlaybackQueue& LibraryViewModelNowPlayingPort::queue() { return model().playback()->queue(); }

PlaybackSession::Snapshot LibraryViewModelNowPlayingPort::snapshot() const {
    return model().playback()->session().snapshot();
}

std::optional<Album> LibraryViewModelNowPlayingPort::currentAlbum() const {
    const auto track = model().playback()->queue().currentTrack();
    const auto& presentation = model().presentation();
    // An absent presentation or track is passed as a null pointer. The track is a local variable,
    // so the pointer to it is good only until this call returns.
    return currentTrackAlbum(presentation ? &*presentation : nullptr, track ? &*track : nullptr);
}

std::optional<Album> LibraryViewModelNowPlayingPort::albumOf(const Track& track) const {
    const auto& presentation = model().presentation();
    return currentTrackAlbum(presentation ? &*presentation : nullptr, &track);
}

std::optional<DeliveryKind> LibraryViewModelNowPlayingPort::deliveryKind() const {
    return model().playbackDeliveryKind();
}

PlaybackOutputStatus LibraryViewModelNowPlayingPort::outputStatus() const { return model().outputStatus(); }

std::vector<Album> LibraryViewModelNowPlayingPort::relatedAlbums(const Album& album) const {
    const auto& presentation = model().presentation();
    // Without a presentation there is nothing to relate the album to, so the list is empty.
    if (!presentation) return {};
    return presentation->relatedAlbums(album.id, kRelatedAlbumLimit);
}

std::optional<std::string> LibraryViewModelNowPlayingPort::lyricsTrackID() const { return model().lyricsTrackID(); }

std::vector<LyricsDocument> LibraryViewModelNowPlayingPort::lyricsDocuments() const {
    return model().lyricsDocuments();
}


void LibraryViewModelNowPlayingPort::selectQueue(std::int64_t index) {
    model().playback()->select(index, model().client());
}

void LibraryViewModelNowPlayingPort::clearQueue() { model().clearQueue(); }

void LibraryViewModelNowPlayingPort::loadLyrics(const Track& track, const std::optional<Album>& album) {
    model().loadLyrics(track, album);
}

int LibraryViewModelNowPlayingPort::requestRelatedArtwork(const Album& album) {
    // The bridge looks the album up again by its id, so an album it cannot resolve gives 0 even
    // though the caller holds it.
    return bridge_.albumCellAppeared(QString::fromStdString(album.id), QStringLiteral("foreground"));
}

void LibraryViewModelNowPlayingPort::endRelatedArtwork(int requestID) { bridge_.artworkRequestEnded(requestID); }

void LibraryViewModelNowPlayingPort::togglePlayPause() { model().togglePlayPause(); }

void LibraryViewModelNowPlayingPort::next() { model().playback()->next(model().client()); }

void LibraryViewModelNowPlayingPort::previous() { model().playback()->previous(model().client()); }

void LibraryViewModelNowPlayingPort::seek(double target) { model().playback()->seek(target); }

}  // namespace nadrel

#pragma once

#include "Nadrel/Presenters/NowPlayingPort.hpp"

namespace nadrel {

class LibraryViewModel;
class LibraryViewModelBridge;

/// The now-playing view's port on the window's view model and its playback
/// coordinator. Artwork requests go through the view model's bridge, which
/// keeps them until they end. Main thread only; the bridge must outlive it.
class LibraryViewModelNowPlayingPort final : public NowPlayingPort {
public:
    /// The most related albums the view shows.
    static constexpr std::size_t kRelatedAlbumLimit = 24;

    explicit LibraryViewModelNowPlayingPort(LibraryViewModelBridge& bridge);

    PlaybackQueue& queue() override;
    PlaybackSession::Snapshot snapshot() const override;
    std::optional<Album> currentAlbum() const override;
    std::optional<Album> albumOf(const Track& track) const override;
    std::optional<DeliveryKind> deliveryKind() const override;
    PlaybackOutputStatus outputStatus() const override;
    std::vector<Album> relatedAlbums(const Album& album) const override;
    std::optional<std::string> lyricsTrackID() const override;
    std::vector<LyricsDocument> lyricsDocuments() const override;

    void selectQueue(std::int64_t index) override;
    void clearQueue() override;
    void loadLyrics(const Track& track, const std::optional<Album>& album) override;
    int requestRelatedArtwork(const Album& album) override;
    void endRelatedArtwork(int requestID) override;
    void togglePlayPause() override;
    void next() override;
    void previous() override;
    void seek(double target) override;

private:
    LibraryViewModel& model() const;

    LibraryViewModelBridge& bridge_;
};

}  // namespace nadrel

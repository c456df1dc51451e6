#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Offline/AlbumDownloadProgress.hpp"
#include "Nadrel/Offline/OfflineDownloadStore.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// What the album side panel reads about the selected album and the
/// actions it sends: the program answers it from the library view model,
/// tests from a fake. Main thread only.
class AlbumSidePanelPort {
public:
    virtual ~AlbumSidePanelPort() = default;

    virtual std::optional<Album> album() const = 0;
    virtual std::vector<Track> tracks() const = 0;
    virtual bool isLoading() const = 0;
    virtual std::optional<OfflineDownloadStore::State> offlineState() const = 0;
    virtual std::optional<AlbumDownloadProgress> downloadProgress() const = 0;
    virtual std::optional<std::string> currentTrackID() const = 0;
    virtual bool isFavorite() const = 0;
    /// Raised when the artwork caches were cleared: every cover loads again.
    virtual std::uint64_t artworkGeneration() const = 0;

    /// Plays the loaded tracks from `index`.
    virtual void play(std::size_t index) = 0;
    virtual void addToQueue() = 0;
    /// Toggles the album's favourite state.
    virtual void favorite() = 0;
    virtual void download() = 0;
    virtual void cancelDownload() = 0;
    virtual void removeOffline() = 0;
    /// The user closed the panel (✕ or a click on the dim).
    virtual void close() = 0;
    /// The 1024-pixel cover's loading task, keyed by its id text (album id,
    /// "|", cover id or "-") and the artwork generation, starts or is
    /// cancelled.
    virtual void startCoverTask(const std::string& key, std::uint64_t generation) = 0;
    virtual void cancelCoverTask(const std::string& key, std::uint64_t generation) = 0;
};

}  // namespace nadrel

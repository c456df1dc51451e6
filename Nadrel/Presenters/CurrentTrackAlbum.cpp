#include "Nadrel/Presenters/CurrentTrackAlbum.hpp"

namespace nadrel {

std::optional<Album> currentTrackAlbum(const LibraryPresentationSnapshot* presentation, const Track* track) {
    if (presentation == nullptr || track == nullptr) return std::nullopt;
    // The index answers in constant time for the usual case; the scan covers
    // a snapshot that holds one album id under two servers.
    const auto& index = presentation->albumByID();
    if (const auto found = index.find(track->albumID); found != index.end() && found->second != nullptr &&
                                                       found->second->serverID == track->serverID)
        return *found->second;
    for (const auto& album : presentation->albums())
        if (album.id == track->albumID && album.serverID == track->serverID) return album;
    return std::nullopt;
}

}  // namespace nadrel

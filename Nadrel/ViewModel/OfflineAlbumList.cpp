/*
 * Merges two sources into one album list keyed by album id. The committed records go in first,
 * then the published albums marked available overwrite them or are appended, and the title sort
 * runs once at the end. Nothing is kept between calls.
 */
#include "Nadrel/ViewModel/OfflineAlbumList.hpp"

#include "Nadrel/Library/LibraryOrdering.hpp"

#include <unordered_map>

namespace nadrel {

std::vector<Album> mergeOfflineAlbums(const std::vector<OfflineDownloadStore::AlbumContents>& committed,
                                      const LibraryPresentationSnapshot* presentation,
                                      const std::map<std::string, OfflineDownloadStore::State>& states) {
    // Albums keep the place of their first appearance, so equal titles sort
    // the same way in every refresh.
    std::vector<Album> albums;
    std::unordered_map<std::string, std::size_t> positionByID;
    const auto put = [&](const Album& album) {
        // try_emplace leaves an existing entry alone, so a repeated id keeps its first position.
        // With ids a, b, a the third call finds position 0 and overwrites that album, while b
        // stays at 1.
        const auto [position, added] = positionByID.try_emplace(album.id, albums.size());
        if (added)
            albums.push_back(album);
        else
            albums[position->second] = album;
    };
    for (const auto& contents : committed) put(contents.album);
    if (presentation != nullptr) {
        for (const auto& album : presentation->albums()) {
            const auto state = states.find(album.id);
            if (state != states.end() && state->second == OfflineDownloadStore::State::available) put(album);
        }
    }
    sortAlbumsByTitle(albums);
    return albums;
}

}  // namespace nadrel

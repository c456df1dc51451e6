#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"
#include "Nadrel/Offline/OfflineDownloadStore.hpp"

#include <map>
#include <string>
#include <vector>

namespace nadrel {

/// The albums the offline music manager lists: each committed album of the
/// store (a later record of an id replaces an earlier one), where an album
/// of the library whose offline state is `available` replaces the stored
/// record or is added, sorted by title. Any thread.
std::vector<Album> mergeOfflineAlbums(const std::vector<OfflineDownloadStore::AlbumContents>& committed,
                                      const LibraryPresentationSnapshot* presentation,
                                      const std::map<std::string, OfflineDownloadStore::State>& states);

}  // namespace nadrel

#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace nadrel {

/// One published search result. `empty()` is the shared starting value.
struct SearchSnapshot {
    std::string query;
    std::int64_t generation = 0;
    std::vector<Album> albums;
    std::vector<Artist> artists;
    bool hasMoreAlbums = false;

    /// The empty query of generation 0 with no results; made once on first
    /// use (thread-safe).
    static const SearchSnapshot& empty();

    bool operator==(const SearchSnapshot&) const = default;
};

}  // namespace nadrel

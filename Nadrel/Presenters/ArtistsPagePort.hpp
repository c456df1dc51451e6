#pragma once

#include "Nadrel/Artwork/ArtworkLane.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/LibraryTab.hpp"

#include <optional>
#include <string>

namespace nadrel {

/// What the artists page writes to the library view model. The bridge
/// forwards each call to the view model; tests record them.
class ArtistsPagePort {
public:
    virtual ~ArtistsPagePort() = default;

    virtual std::optional<Artist> selectedArtist() const = 0;
    /// Stores the search text and runs (here: ends) the search.
    virtual void setSearchText(const std::string& text) = 0;
    /// Shows the tab without the navigation line (not LibraryViewModel::selectTab).
    virtual void setSelectedTab(LibraryTab tab) = 0;
    virtual void setSelectedArtist(std::optional<Artist> artist) = 0;
    /// Starts the request for the artist's picture as the detail shows it.
    virtual void artistDetailAppeared(const Artist& artist, ArtworkLane lane) = 0;
    virtual void recordLaneHint(ArtworkLane lane, const std::string& key) = 0;
};

}  // namespace nadrel

#pragma once

#include "Nadrel/Artwork/ArtworkLane.hpp"
#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"
#include "Nadrel/Presenters/ArtistsPagePort.hpp"
#include "Nadrel/Presenters/ArtworkTaskKey.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel {

/// The artists page's decisions: which artist stays selected, what opening
/// an artist does, what the detail of the selected artist shows and how its
/// artwork tasks are keyed. Pure apart from the port and the navigation
/// line; main thread.
struct ArtistsPagePresenter {
    /// The detail's related-artists shelf shows at most this many.
    static constexpr std::size_t kRelatedArtistLimit = 12;
    /// Written under "navigation" when the page picks the first artist
    /// itself (the surface is named as the tab-timing lines name it).
    static constexpr std::string_view kDefaultSelectionMessage = "surface=艺术家 default-selection=first";

    /// The page shows its split view only for a library with artists
    /// (albums without artists show the empty-library state).
    static bool hasContent(const std::optional<LibraryPresentationSnapshot>& snapshot) noexcept {
        return snapshot && !snapshot->artists().empty();
    }

    enum class SelectionChange { keep, selectFirst, clear };

    /// The selection rule for the page's artist list: a selected artist that
    /// is still listed (by identifier) stays, as the value it was selected
    /// with; otherwise the first artist, or nothing in an empty list.
    static SelectionChange selectionChange(const std::vector<Artist>& artists,
                                           const std::optional<Artist>& selected) noexcept;
    /// Applies the rule through the port; with `verbose`, picking the first
    /// artist writes the navigation line. Returns what it did.
    static SelectionChange ensureSelection(ArtistsPagePort& port, const std::vector<Artist>& artists, bool verbose);

    /// Opens an artist from the index, the detail's related artists or the
    /// search results: ends the search, shows the artists tab directly,
    /// selects the artist, and asks for its picture in the foreground.
    static void selectArtist(ArtistsPagePort& port, const Artist& artist);

    /// An index row's visibility changed: its picture's lane hint.
    static void promoteArtwork(ArtistsPagePort& port, const Artist& artist, ArtworkLane lane);

    /// The detail's artwork task: the selected artist's id ("" without one),
    /// "|", its cover id or "-"; restarted by a new artwork generation.
    static ArtworkTaskKey detailTaskKey(const std::optional<Artist>& selected, std::uint64_t generation);

    /// The albums the snapshot lists under the artist, in that order.
    static std::vector<Album> albumsOf(const std::optional<LibraryPresentationSnapshot>& snapshot,
                                       const std::string& artistID);
    /// Up to kRelatedArtistLimit artists sharing tags with the artist.
    static std::vector<Artist> relatedArtistsOf(const std::optional<LibraryPresentationSnapshot>& snapshot,
                                                const std::string& artistID);

    /// The favourite button's symbol and the text key of its tooltip.
    static std::string_view favoriteSymbol(bool isFavorite) noexcept;
    static std::string_view favoriteHelpKey(bool isFavorite) noexcept;
};

}  // namespace nadrel

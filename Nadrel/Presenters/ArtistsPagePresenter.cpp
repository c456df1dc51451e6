/*
 * Keeps the artists page's selection in step with its list and derives what the artist detail
 * shows. For a changed list, the selection is read from the port, a pure rule picks the outcome,
 * and the result is written back through the port. Opening an artist is a fixed sequence of port
 * calls, while albums and related artists are looked up in the snapshot passed in.
 */
#include "Nadrel/Presenters/ArtistsPagePresenter.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/ViewModel/ArtworkLaneHints.hpp"

#include <algorithm>

namespace nadrel {

ArtistsPagePresenter::SelectionChange ArtistsPagePresenter::selectionChange(
    const std::vector<Artist>& artists, const std::optional<Artist>& selected) noexcept {
    // In an empty list the search finds nothing, so a selected artist that is gone ends in clear.
    if (selected && std::any_of(artists.begin(), artists.end(),
                                [&](const Artist& artist) { return artist.id == selected->id; }))
        return SelectionChange::keep;
    return artists.empty() ? SelectionChange::clear : SelectionChange::selectFirst;
}

ArtistsPagePresenter::SelectionChange ArtistsPagePresenter::ensureSelection(ArtistsPagePort& port,
                                                                            const std::vector<Artist>& artists,
                                                                            bool verbose) {
    const auto change = selectionChange(artists, port.selectedArtist());
    switch (change) {
    // Nothing is written, so changed fields of a listed artist with the same id do not reach the
    // port here.
    case SelectionChange::keep:
        break;
    case SelectionChange::selectFirst:
        // The rule gives selectFirst only for a non-empty list, so front() has an element.
        port.setSelectedArtist(artists.front());
        if (verbose) runtimeLog("navigation", kDefaultSelectionMessage);
        break;
    case SelectionChange::clear:
        // This is also sent when nothing was selected before.
        port.setSelectedArtist(std::nullopt);
        break;
    }
    return change;
}

void ArtistsPagePresenter::selectArtist(ArtistsPagePort& port, const Artist& artist) {
    port.setSearchText("");
    port.setSelectedTab(LibraryTab::artists);
    port.setSelectedArtist(artist);
    // The picture is requested last, once the port has been given the artist.
    port.artistDetailAppeared(artist, ArtworkLane::foreground);
}

void ArtistsPagePresenter::promoteArtwork(ArtistsPagePort& port, const Artist& artist, ArtworkLane lane) {
    port.recordLaneHint(lane, ArtworkLaneHints::key(artist.serverID, artist.id));
}

ArtworkTaskKey ArtistsPagePresenter::detailTaskKey(const std::optional<Artist>& selected, std::uint64_t generation) {
    // Without a selection the id text is "|-", so the key still changes with the generation.
    if (!selected) return ArtworkTaskKey::make("", std::nullopt, generation);
    return ArtworkTaskKey::make(selected->id, selected->coverArtID, generation);
}

std::vector<Album> ArtistsPagePresenter::albumsOf(const std::optional<LibraryPresentationSnapshot>& snapshot,
                                                  const std::string& artistID) {
    std::vector<Album> albums;
    if (!snapshot) return albums;
    const auto& byArtist = snapshot->albumsByArtistID();
    const auto found = byArtist.find(artistID);
    if (found == byArtist.end()) return albums;
    albums.reserve(found->second.size());
    // The snapshot's index holds pointers; copying the albums frees the result from the snapshot's
    // lifetime.
    for (const Album* album : found->second) albums.push_back(*album);
    return albums;
}

std::vector<Artist> ArtistsPagePresenter::relatedArtistsOf(const std::optional<LibraryPresentationSnapshot>& snapshot,
                                                           const std::string& artistID) {
    if (!snapshot) return {};
    return snapshot->relatedArtists(artistID, kRelatedArtistLimit);
}

std::string_view ArtistsPagePresenter::favoriteSymbol(bool isFavorite) noexcept {
    return isFavorite ? "star.fill" : "star";
}

// The key names the action a click performs, whereas the symbol shows the present state.
std::string_view ArtistsPagePresenter::favoriteHelpKey(bool isFavorite) noexcept {
    return isFavorite ? "unfavoriteArtist" : "favoriteArtist";
}

}  // namespace nadrel

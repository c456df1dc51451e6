/*
 * Puts tracks and albums into display order. The sorts are stable, so entries that compare equal
 * keep their input order. Title sorting uses localized comparison, while the discography order
 * compares normalized titles by code point.
 */
#include "Nadrel/Library/LibraryOrdering.hpp"

#include "Platform/Text/Collation.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <algorithm>
#include <numeric>

namespace nadrel {

// Disc first, then track number, then title, so the title only decides between tracks sharing both
// numbers.
void sortTracksInAlbumOrder(std::vector<Track>& tracks) {
    if (tracks.size() < 2) return;
    std::stable_sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) {
        if (a.discNumber != b.discNumber) return a.discNumber < b.discNumber;
        if (a.trackNumber != b.trackNumber) return a.trackNumber < b.trackNumber;
        return text::localizedStandardCompare(a.title, b.title) < 0;
    });
}

void sortAlbumsByTitle(std::vector<Album>& albums) {
    if (albums.size() < 2) return;
    std::stable_sort(albums.begin(), albums.end(), [](const Album& a, const Album& b) {
        return text::localizedStandardCompare(a.title, b.title) < 0;
    });
}

// Returns positions and leaves the input alone; the pointers must not be null.
std::vector<std::size_t> discographyOrder(const std::vector<const Album*>& albums) {
    std::vector<std::size_t> order(albums.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (albums.size() < 2) return order;
    std::vector<std::string> titles;
    titles.reserve(albums.size());
    // Normalized once per album up front, not in every comparison.
    for (const Album* album : albums) titles.push_back(text::normalized(album->title, text::NormalizationForm::nfc));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // A missing year counts as 0 and so sorts before ordinary years.
        const std::int64_t yearA = albums[a]->year.value_or(0);
        const std::int64_t yearB = albums[b]->year.value_or(0);
        if (yearA != yearB) return yearA < yearB;
        return text::compareCodePoints(titles[a], titles[b]) < 0;
    });
    return order;
}

void sortAlbumsByYearThenTitle(std::vector<Album>& albums) {
    if (albums.size() < 2) return;
    std::vector<const Album*> pointers;
    pointers.reserve(albums.size());
    for (const auto& album : albums) pointers.push_back(&album);
    const auto order = discographyOrder(pointers);
    std::vector<Album> sorted;
    sorted.reserve(albums.size());
    // Each index occurs exactly once in the order, so no album is moved from twice. The pointers
    // are not used after this.
    for (const std::size_t index : order) sorted.push_back(std::move(albums[index]));
    albums = std::move(sorted);
}

}  // namespace nadrel

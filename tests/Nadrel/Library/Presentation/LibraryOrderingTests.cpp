#include "Nadrel/Library/LibraryOrdering.hpp"
#include "tests/Nadrel/Library/Presentation/CatalogueFixtures.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using fixtures::idsOf;
using fixtures::makeAlbum;
using fixtures::makeTrack;

TEST(LibraryOrdering, AlbumOrderOfTracks) {
    std::vector<Track> tracks = {
        makeTrack("d1t10", 1, 10, "Ten"),
        makeTrack("d1t2", 1, 2, "Two"),
        makeTrack("d0t9", 0, 9, "Zero disc"),
        makeTrack("p10", 2, 1, "Part 10"),
        makeTrack("p2", 2, 1, "part 2"),
        makeTrack("same-a", 3, 1, "Same"),
        makeTrack("same-b", 3, 1, "same"),  // compares the same: keeps input order
        makeTrack("neg", -1, 5, "Negative disc"),
    };
    sortTracksInAlbumOrder(tracks);
    EXPECT_EQ(idsOf(tracks),
              (std::vector<std::string>{"neg", "d0t9", "d1t2", "d1t10", "p2", "p10", "same-a", "same-b"}));

    std::vector<Track> none;
    sortTracksInAlbumOrder(none);
    EXPECT_TRUE(none.empty());
    std::vector<Track> one = {makeTrack("x", 1, 1, "X")};
    sortTracksInAlbumOrder(one);
    EXPECT_EQ(idsOf(one), std::vector<std::string>{"x"});
}

TEST(LibraryOrdering, TitleOrderIsLocalizedAndStable) {
    std::vector<Album> albums = {
        makeAlbum("16", "16-Bit"), makeAlbum("zoo", "zoo"),  makeAlbum("8", "8-Bit"),
        makeAlbum("A1", "Apple"),  makeAlbum("a2", "apple"), makeAlbum("A3", "APPLE"),
    };
    sortAlbumsByTitle(albums);
    EXPECT_EQ(idsOf(albums), (std::vector<std::string>{"8", "16", "A1", "a2", "A3", "zoo"}));
}

TEST(LibraryOrdering, DiscographyOrderYearThenPlainTitle) {
    std::vector<Album> albums = {
        makeAlbum("year1", "A", {}, 1),
        makeAlbum("apple", "apple", {}, 1999),
        makeAlbum("noyear-b", "B"),
        makeAlbum("zoo", "Zoo", {}, 1999),
        makeAlbum("negative", "N", {}, -5),
        makeAlbum("noyear-a", "A"),
        makeAlbum("zero", "A", {}, 0),            // ties with noyear-a: input order kept
        makeAlbum("composed", "\u00E9", {}, 2000),
        makeAlbum("decomposed", "e\u0301", {}, 2000),  // canonically equal: input order kept
        makeAlbum("e", "f", {}, 2000),
    };
    sortAlbumsByYearThenTitle(albums);
    EXPECT_EQ(idsOf(albums), (std::vector<std::string>{"negative", "noyear-a", "zero", "noyear-b", "year1", "zoo",
                                                       "apple", "e", "composed", "decomposed"}));
}

}  // namespace
}  // namespace nadrel

/*
 * The tests check how a home page is put together from albums, artists and a day number: recent
 * albums, a daily window, artists, tag lists and shelves of picks. Generated catalogues lie just
 * below, at or above the size limits, so a limit that is off by one shows up as a missing or extra
 * section. Input is often reversed to prove that the order comes from the builder and not from the
 * caller. Tag collection and shelf building are also called on their own.
 */
#include "Nadrel/Library/LibraryHomeBuilder.hpp"
#include "tests/Nadrel/Library/Presentation/CatalogueFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace nadrel {
namespace {

using fixtures::idsOf;
using fixtures::makeAlbum;
using fixtures::makeArtist;
using fixtures::paddedID;

// Artists are dealt out in turn: with r1 to r4, album 5 gets index 5 % 4 = 1, which is r2. The
// artist list must not be empty, as the remainder would then divide by zero. The albums carry no
// year or update date unless a test adds one.
std::vector<Album> numberedAlbums(int count, const std::vector<std::string>& genres = {},
                                  const std::vector<std::string>& artistIDs = {"r0"}) {
    std::vector<Album> albums;
    for (int i = 0; i < count; ++i) {
        albums.push_back(makeAlbum(paddedID("a", i), "Album " + std::to_string(i),
                                   artistIDs[static_cast<std::size_t>(i) % artistIDs.size()], std::nullopt, genres));
    }
    return albums;
}

// The artists share one name, so just the identifier can order them.
std::vector<Artist> numberedArtists(int count) {
    std::vector<Artist> artists;
    for (int i = 0; i < count; ++i) artists.push_back(makeArtist(paddedID("r", i), "Artist"));
    return artists;
}

std::vector<std::string> valuesOf(const std::vector<LibraryTag>& tags) {
    std::vector<std::string> values;
    for (const auto& tag : tags) values.push_back(tag.value);
    return values;
}

TEST(LibraryHomeBuilder, BelowThresholdsOnlyRecentAndTagLists) {
    // Nineteen is one short of the twenty that the daily sections and the shelves need. Recently
    // added albums and the tag lists have no such minimum.
    auto albums = numberedAlbums(19, {"Rock"});
    // A single year is enough for a decade tag, with a count of 1.
    albums[3].year = 1994;
    const auto home = buildLibraryHome(albums, numberedArtists(19), 40);
    EXPECT_EQ(home.recentlyAdded.size(), 19u);
    EXPECT_TRUE(home.recentlyPlayed.empty());
    EXPECT_TRUE(home.todayAlbums.empty());
    EXPECT_TRUE(home.todayArtists.empty());
    EXPECT_TRUE(home.genrePicks.empty());
    EXPECT_TRUE(home.decadePicks.empty());
    EXPECT_TRUE(home.culturePicks.empty());
    EXPECT_EQ(home.genres, (std::vector<LibraryTag>{{LibraryTag::Kind::genre, "Rock", 19, std::nullopt}}));
    EXPECT_EQ(home.decades, (std::vector<LibraryTag>{{LibraryTag::Kind::decade, "1990s", 1, std::nullopt}}));
}

TEST(LibraryHomeBuilder, EmptyCatalogueGivesEmptyHome) {
    EXPECT_TRUE(buildLibraryHome({}, {}, 1).isEmpty());
    EXPECT_TRUE(buildLibraryHome({}, {}).isEmpty());
}

TEST(LibraryHomeBuilder, DailyWindowMovesWithTheDayAndWraps) {
    auto albums = numberedAlbums(20);
    std::reverse(albums.begin(), albums.end());  // the window sorts by identifier itself
    struct Row {
        const char* name;
        int day;
        std::string first;
        std::string last;
    };
    // The window starts at the day modulo the number of albums and wraps around. With 20 albums,
    // day 1 starts at index 1 and ends at a000, while day 20 gives 0 and starts at a000, just as
    // day 0 does.
    const std::vector<Row> rows = {
        {"1 January starts at the second album", 1, "a001", "a000"},
        {"2 January at the third", 2, "a002", "a001"},
        {"20 January at the first", 20, "a000", "a019"},
        {"no day from the calendar", 0, "a000", "a019"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto home = buildLibraryHome(albums, {}, row.day);
        ASSERT_EQ(home.todayAlbums.size(), 20u);
        EXPECT_EQ(home.todayAlbums.front().id, row.first);
        EXPECT_EQ(home.todayAlbums.back().id, row.last);
    }
    // With more albums the offset is the day modulo the catalogue size.
    const auto large = buildLibraryHome(numberedAlbums(50), {}, 45);
    // 45 % 50 = 45, so a045 to a049 fill the first five places and the sixth wraps to a000.
    EXPECT_EQ(large.todayAlbums.front().id, "a045");
    EXPECT_EQ(large.todayAlbums[4].id, "a049");
    EXPECT_EQ(large.todayAlbums[5].id, "a000");
}

TEST(LibraryHomeBuilder, ArtistsAreTheSmallestIdentifiersEveryDay) {
    auto artists = numberedArtists(25);
    std::reverse(artists.begin(), artists.end());
    // Two distant days give the same twenty of 25 artists, so this section does not rotate as the
    // albums do.
    for (int day : {1, 200}) {
        const auto home = buildLibraryHome({}, artists, day);
        ASSERT_EQ(home.todayArtists.size(), 20u);
        EXPECT_EQ(home.todayArtists.front().id, "r000");
        EXPECT_EQ(home.todayArtists.back().id, "r019");
    }
}

TEST(LibraryHomeBuilder, RecentlyAddedNewestFirstUndatedLastInInputOrder) {
    auto albums = numberedAlbums(25);
    for (int i = 0; i < 25; ++i) {
        // Every fifth album stays undated, which leaves exactly twenty dated ones to fill the
        // list.
        if (i % 5 != 0) albums[static_cast<std::size_t>(i)].updatedAt = Date::fromReferenceSeconds(1000.0 * i);
    }
    const auto home = buildLibraryHome(albums, {}, 1);
    ASSERT_EQ(home.recentlyAdded.size(), 20u);
    EXPECT_EQ(home.recentlyAdded.front().id, "a024");
    EXPECT_EQ(home.recentlyAdded[19].id, "a001");  // the twentieth of twenty dated albums

    // The undated a000 and a005 follow the dated albums and keep the order in which they were
    // passed.
    const auto few = buildLibraryHome({albums[0], albums[1], albums[5], albums[2]}, {}, 1);
    EXPECT_EQ(idsOf(few.recentlyAdded), (std::vector<std::string>{"a002", "a001", "a000", "a005"}));
}

TEST(LibraryHomeBuilder, TagListsCountAlbumsOnceAndSortByCountThenLocalizedValue) {
    // Rock and rock on a1 count as one album for one tag, and 8-bit and 8_bit also meet in one
    // tag. The culture comes from the title of a5, and its genre "-" becomes a tag with an empty
    // value.
    std::vector<Album> albums = {
        makeAlbum("a1", "x", "r", 1994, {"Rock", "rock", "16-bit"}),
        makeAlbum("a2", "x", "r", 1995, {"8-bit", "jazz"}),
        makeAlbum("a3", "x", "r", std::nullopt, {"16-Bit", "8_bit"}),
        makeAlbum("a4", "x", "r", 2001, {"Jazz", "Rock"}),
        makeAlbum("a5", "J-Pop Hits", "r", std::nullopt, {"-"}),
    };
    // All kinds share one list. Among equal counts, digits compare as numbers, so 8-Bit comes
    // before 16-Bit and 1990s after both; plain text order would put 16-Bit first.
    const auto tags = collectLibraryTags(albums);
    // Counts: Rock 2, 16-Bit 2, 8-Bit 2, Jazz 2, 1990s 2, 2000s 1, J-Pop 1, "" 1.
    EXPECT_EQ(valuesOf(tags),
              (std::vector<std::string>{"8-Bit", "16-Bit", "1990s", "Jazz", "Rock", "", "2000s", "J-Pop"}));
    ASSERT_EQ(tags.size(), 8u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(tags[i].count, 2);
    for (std::size_t i = 5; i < 8; ++i) EXPECT_EQ(tags[i].count, 1);

    // The home lists split the same tags by kind and keep their relative order.
    const auto home = buildLibraryHome(albums, {}, 1);
    EXPECT_EQ(valuesOf(home.genres), (std::vector<std::string>{"8-Bit", "16-Bit", "Jazz", "Rock", ""}));
    EXPECT_EQ(valuesOf(home.decades), (std::vector<std::string>{"1990s", "2000s"}));
    EXPECT_EQ(valuesOf(home.cultures), (std::vector<std::string>{"J-Pop"}));
    for (const auto& tag : tags) EXPECT_FALSE(tag.knowledgeType.has_value());
}

TEST(LibraryHomeBuilder, PickShelvesHonourThresholdsAndKeepThreeBest) {
    // Thirty Rock albums over four artists (listed in reverse identifier order).
    auto rock = numberedAlbums(30, {"Rock"}, {"r1", "r2", "r3", "r4"});
    std::reverse(rock.begin(), rock.end());
    auto shelves = buildPickShelves(rock, LibraryTag::Kind::genre, false);
    ASSERT_EQ(shelves.size(), 1u);
    // The tag counts all thirty albums, although the shelf itself is cut to the twenty smallest
    // identifiers.
    EXPECT_EQ(shelves[0].tag, (LibraryTag{LibraryTag::Kind::genre, "Rock", 30, std::nullopt}));
    ASSERT_EQ(shelves[0].albums.size(), 20u);
    EXPECT_EQ(shelves[0].albums.front().id, "a000");
    EXPECT_EQ(shelves[0].albums.back().id, "a019");

    // Nineteen albums are not enough.
    EXPECT_TRUE(buildPickShelves(numberedAlbums(19, {"Rock"}), LibraryTag::Kind::genre, false).empty());

    // Five genres of at least 20 albums each: the three with most albums,
    // a tie ordered by the localized comparison (8-Bit before 16-Bit).
    std::vector<Album> albums;
    // All five reach the minimum of 20, but 25, 25 and 24 beat 21 and 20, so Jazz and Folk get no
    // shelf.
    const std::vector<std::pair<std::string, int>> genres = {
        {"Folk", 20}, {"16-Bit", 25}, {"Jazz", 21}, {"8-Bit", 25}, {"Blues", 24}};
    int serial = 0;
    for (const auto& [genre, count] : genres) {
        // The serial runs on across genres, which keeps the identifiers of all 115 albums
        // distinct.
        for (int i = 0; i < count; ++i) albums.push_back(makeAlbum(paddedID("g", serial++), "x", "r", {}, {genre}));
    }
    shelves = buildPickShelves(albums, LibraryTag::Kind::genre, false);
    ASSERT_EQ(shelves.size(), 3u);
    EXPECT_EQ(shelves[0].tag.value, "8-Bit");
    EXPECT_EQ(shelves[1].tag.value, "16-Bit");
    EXPECT_EQ(shelves[2].tag.value, "Blues");
    EXPECT_EQ(shelves[2].tag.count, 24);
}

TEST(LibraryHomeBuilder, CultureShelfNeedsMoreThanThreeArtists) {
    struct Row {
        const char* name;
        std::vector<std::string> artists;
        bool expectShelf;
    };
    const std::vector<Row> rows = {
        {"three artists", {"r1", "r2", "r3"}, false},
        {"four artists", {"r1", "r2", "r3", "r4"}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The genre K-Pop yields both a genre and a culture tag, so one catalogue can test the two
        // kinds of shelf against each other. With 25 albums the size limit is already met, and
        // just the number of artists decides.
        auto albums = numberedAlbums(25, {"K-Pop"}, row.artists);
        // Albums without an artist never add variety.
        for (int i = 0; i < 5; ++i) {
            albums.push_back(makeAlbum(paddedID("n", i), "x", std::nullopt, std::nullopt, {"K-Pop"}));
        }
        const auto home = buildLibraryHome(albums, {}, 1);
        // If a missing artist counted as one more, the row with three artists would reach four and
        // wrongly get a shelf.
        EXPECT_EQ(home.culturePicks.size(), row.expectShelf ? 1u : 0u);
        ASSERT_EQ(home.genrePicks.size(), 1u);  // the genre shelf needs no variety
        // The five albums without an artist still count towards the tag: 25 + 5 = 30.
        EXPECT_EQ(home.genrePicks[0].tag.count, 30);
        if (row.expectShelf) {
            EXPECT_EQ(home.culturePicks[0].tag.count, 30);
        }
    }
}

}  // namespace
}  // namespace nadrel

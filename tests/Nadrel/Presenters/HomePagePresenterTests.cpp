#include "Nadrel/Presenters/HomePageContent.hpp"
#include "Nadrel/Presenters/LibraryRecency.hpp"
#include "Platform/Text/LocalCalendar.hpp"
#include "tests/Nadrel/Library/Presentation/CatalogueFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {
namespace {

constexpr double kHomePageDay = 86400;
// 2026-12-16 12:00:00 UTC.
const Date kHomePageNow = Date::fromUnixSeconds(1797422400);

Album homePageAlbum(int index, std::optional<Date> updatedAt) {
    Album album;
    album.id = "al-" + std::to_string(index);
    album.serverID = "https://music.example.test";
    album.title = "Album " + std::to_string(index);
    album.artistName = "Artist " + std::to_string(index % 40);
    album.updatedAt = updatedAt;
    return album;
}

LibraryHomeAlbumShelf homePagePick(LibraryTag::Kind kind, std::string value, std::vector<Album> albums) {
    LibraryHomeAlbumShelf shelf;
    shelf.tag.kind = kind;
    shelf.tag.value = std::move(value);
    shelf.albums = std::move(albums);
    return shelf;
}

/// 500 albums: the first 25 updated in the last seven days (album i, i
/// times 5 hours ago, so the lowest index is the newest), every fifth of
/// the rest without a date, the others months old.
std::vector<Album> homePageLibrary() {
    std::vector<Album> albums;
    for (int i = 0; i < 500; ++i) {
        std::optional<Date> updated;
        if (i < 25) updated = kHomePageNow.addingSeconds(-i * 5 * 3600.0);
        else if (i % 5 != 0) updated = kHomePageNow.addingSeconds(-(30 + i) * kHomePageDay);
        albums.push_back(homePageAlbum(i, updated));
    }
    return albums;
}

TEST(HomePageRecencyTest, CutoffIsSevenCalendarDaysAtTheSameWallClockTime) {
    struct Row {
        const char* name;
        const char* zone;
        Date now;
        double expectedSecondsBack;
    };
    // 2024-03-31 12:00 in Berlin is summer time; seven days earlier is
    // winter time, so the span is an hour short of 7 × 24 hours.
    const Date berlinAfterChange = Date::fromUnixSeconds(1711879200);
    for (const auto& row : {Row{"UTC", "UTC", kHomePageNow, 7 * kHomePageDay},
                            Row{"across a daylight-saving change", "Europe/Berlin", berlinAfterChange,
                                7 * kHomePageDay - 3600}}) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(row.now.secondsSince(recentlyAddedCutoff(row.now, row.zone)), row.expectedSecondsBack);
    }
    // A zone the calendar does not know: the distant past, so every dated
    // album counts as recent and none is lost.
    const auto unknown = recentlyAddedCutoff(kHomePageNow, "Nowhere/Atlantis");
    EXPECT_TRUE(std::isinf(unknown.referenceSeconds()) && unknown.referenceSeconds() < 0);
    EXPECT_FALSE(text::addingDays(Date::fromReferenceSeconds(NAN), -7, "UTC").has_value());
}

TEST(HomePageRecencyTest, RecentAlbumsAreNewestFirstStableAndNeverUndated) {
    const Date cutoff = recentlyAddedCutoff(kHomePageNow, "UTC");
    const std::vector<Album> albums{
        homePageAlbum(1, cutoff),                                 // exactly at the cut-off: in
        homePageAlbum(2, cutoff.addingSeconds(-1)),               // a second before: out
        homePageAlbum(3, std::nullopt),                           // no date: never
        homePageAlbum(4, kHomePageNow.addingSeconds(-3600)),      // same time as 5, earlier in the list
        homePageAlbum(5, kHomePageNow.addingSeconds(-3600)),
        homePageAlbum(6, kHomePageNow.addingSeconds(30 * kHomePageDay)),  // dated in the future: first
        homePageAlbum(7, Date::fromReferenceSeconds(NAN)),        // a broken date: never
    };
    EXPECT_EQ(fixtures::idsOf(recentlyAddedAlbums(albums, cutoff)),
              (std::vector<std::string>{"al-6", "al-4", "al-5", "al-1"}));
    EXPECT_EQ(fixtures::idsOf(recentlyAddedAlbums(albums, cutoff, 2)), (std::vector<std::string>{"al-6", "al-4"}));
    EXPECT_TRUE(recentlyAddedAlbums({}, cutoff).empty());
}

TEST(HomePageContentTest, FiveHundredAlbumsGiveTheTwentyNewestFavouritesInOrderAndThePicks) {
    auto albums = homePageLibrary();
    LibraryHome home;
    home.todayAlbums = {albums[300], albums[301], albums[302]};
    home.genrePicks = {homePagePick(LibraryTag::Kind::genre, "Rock", {albums[40], albums[41]}),
                       homePagePick(LibraryTag::Kind::genre, "Jazz", {albums[42]})};
    home.decadePicks = {homePagePick(LibraryTag::Kind::decade, "1990s", {albums[43]})};
    home.culturePicks = {homePagePick(LibraryTag::Kind::culture, "City Pop", {albums[44]})};
    std::vector<Artist> artists(100);
    const LibraryPresentationSnapshot snapshot(1, 1, albums, artists, home);
    // A favourite id that the snapshot does not hold is ignored.
    const auto content = HomePageContent::make(snapshot, {"al-450", "missing", "al-7", "al-120"},
                                               recentlyAddedCutoff(kHomePageNow, "UTC"));

    EXPECT_EQ(content.albumCount, 500u);
    EXPECT_EQ(content.artistCount, 100u);
    ASSERT_TRUE(content.showsRecentlyAdded());
    std::vector<std::string> newest;
    for (int i = 0; i < 20; ++i) newest.push_back("al-" + std::to_string(i));
    EXPECT_EQ(fixtures::idsOf(content.recentlyAdded), newest);
    EXPECT_EQ(recentlyAddedAlbums(snapshot.albums(), recentlyAddedCutoff(kHomePageNow, "UTC")).size(), 25u)
        << "the albums page's full view takes all of them";
    EXPECT_EQ(fixtures::idsOf(content.favorites), (std::vector<std::string>{"al-7", "al-120", "al-450"}));
    EXPECT_TRUE(content.recentlyPlayed.empty());
    EXPECT_EQ(fixtures::idsOf(content.todayAlbums), (std::vector<std::string>{"al-300", "al-301", "al-302"}));
    ASSERT_EQ(content.genrePicks.size(), 2u);
    EXPECT_EQ(content.genrePicks[1].tag.value, "Jazz");
    EXPECT_EQ(content.decadePicks.size(), 1u);
    EXPECT_EQ(content.culturePicks.size(), 1u);
}

TEST(HomePageContentTest, NothingRecentNoFavouritesAndNoPicksLeaveThoseSectionsOut) {
    std::vector<Album> albums;
    for (int i = 0; i < 30; ++i) albums.push_back(homePageAlbum(i, kHomePageNow.addingSeconds(-60 * kHomePageDay)));
    const LibraryPresentationSnapshot snapshot(1, 1, albums, {}, {});
    const auto content = HomePageContent::make(snapshot, {}, recentlyAddedCutoff(kHomePageNow, "UTC"));
    EXPECT_FALSE(content.showsRecentlyAdded());
    EXPECT_TRUE(content.favorites.empty());
    EXPECT_TRUE(content.genrePicks.empty() && content.decadePicks.empty() && content.culturePicks.empty());
    EXPECT_TRUE(favoriteAlbums(albums, {"nowhere"}).empty());
}

}  // namespace
}  // namespace nadrel

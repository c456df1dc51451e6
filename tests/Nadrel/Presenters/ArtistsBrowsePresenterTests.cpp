#include "Nadrel/Presenters/ArtistsPagePresenter.hpp"
#include "Nadrel/Presenters/LibrarySplitLayout.hpp"
#include "Nadrel/Presenters/SearchResultsSections.hpp"
#include "Platform/Log/LogSink.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace nadrel {
namespace {

TEST(ArtistsBrowseLayoutTest, IndexWidthAndHeightFollowTheContainer) {
    struct Row {
        const char* name;
        double width;
        double indexWidth;
        double container;
        double height;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& row : {Row{"narrow window: the minimum column", 800, 250, 400, 320},
                            Row{"middle: 23 percent", 1200, 276, 1000, 850},
                            Row{"wide window: the maximum column", 2000, 320, 470, 320},
                            Row{"bounds meet exactly", 250 / 0.23, 250, 471, 321},
                            Row{"zero", 0, 250, 0, 320},
                            Row{"negative", -500, 250, -100, 320},
                            Row{"not a number", nan, 250, nan, 320}}) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(LibrarySplitLayout::indexWidth(row.width), row.indexWidth);
        EXPECT_DOUBLE_EQ(LibrarySplitLayout::detailHeight(row.container), row.height);
    }
}

Artist artistsBrowseArtist(int i, std::optional<std::string> cover = std::nullopt) {
    Artist artist;
    artist.serverID = "https://music.example.test";
    artist.id = "ar-" + std::to_string(i);
    artist.name = "Artist " + std::to_string(i);
    artist.coverArtID = std::move(cover);
    return artist;
}

/// Records what the page writes, in order.
class ArtistsBrowseRecordingPort final : public ArtistsPagePort {
public:
    std::optional<Artist> selectedArtist() const override { return selected; }
    void setSearchText(const std::string& text) override { calls.push_back("searchText=" + text); }
    void setSelectedTab(LibraryTab tab) override {
        calls.push_back(std::string("tab=") + (tab == LibraryTab::artists ? "artists" : "other"));
    }
    void setSelectedArtist(std::optional<Artist> artist) override {
        calls.push_back("selected=" + (artist ? artist->id : std::string("none")));
        selected = std::move(artist);
    }
    void artistDetailAppeared(const Artist& artist, ArtworkLane lane) override {
        calls.push_back("detail=" + artist.id + (lane == ArtworkLane::foreground ? ":foreground" : ":prefetch"));
    }
    void recordLaneHint(ArtworkLane lane, const std::string& key) override {
        calls.push_back("hint=" + key + (lane == ArtworkLane::foreground ? ":foreground" : ":prefetch"));
    }

    std::optional<Artist> selected;
    std::vector<std::string> calls;
};

TEST(ArtistsBrowseSelectionTest, SelectionRuleKeepsAListedArtistElseTakesTheFirst) {
    std::vector<Artist> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back(artistsBrowseArtist(i));
    Artist renamedSeven = artistsBrowseArtist(7);
    renamedSeven.name = "Old name";
    using Change = ArtistsPagePresenter::SelectionChange;
    struct Row {
        const char* name;
        std::vector<Artist> artists;
        std::optional<Artist> selected;
        Change change;
        std::optional<std::string> selectedAfter;
        std::optional<std::string> nameAfter;
    };
    const std::vector<Row> rows{
        {"first visit: the first artist", thirty, std::nullopt, Change::selectFirst, "ar-0", "Artist 0"},
        {"a sync that keeps the artist keeps the selected value", thirty, renamedSeven, Change::keep, "ar-7",
         "Old name"},
        {"a sync that removed the artist: the first",
         std::vector<Artist>(thirty.begin() + 8, thirty.end()), renamedSeven, Change::selectFirst, "ar-8",
         "Artist 8"},
        {"no artists: nothing selected", {}, renamedSeven, Change::clear, std::nullopt, std::nullopt},
        {"no artists and no selection", {}, std::nullopt, Change::clear, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ArtistsBrowseRecordingPort port;
        port.selected = row.selected;
        EXPECT_EQ(ArtistsPagePresenter::ensureSelection(port, row.artists, false), row.change);
        ASSERT_EQ(port.selected.has_value(), row.selectedAfter.has_value());
        if (port.selected) {
            EXPECT_EQ(port.selected->id, *row.selectedAfter);
            EXPECT_EQ(port.selected->name, *row.nameAfter);
        }
        if (row.change == Change::keep) {
            EXPECT_TRUE(port.calls.empty());
        }
    }
}

TEST(ArtistsBrowseSelectionTest, NavigationLineOnlyForTheDefaultSelectionWhileVerbose) {
    std::vector<Artist> artists{artistsBrowseArtist(0), artistsBrowseArtist(1)};
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        log::ScopedCapture capture;
        ArtistsBrowseRecordingPort port;
        ArtistsPagePresenter::ensureSelection(port, artists, verbose);
        ArtistsPagePresenter::ensureSelection(port, artists, verbose);  // kept: no second line
        ArtistsPagePresenter::ensureSelection(port, {}, verbose);       // cleared: no line
        const auto lines = capture.sink().linesContaining("default-selection");
        if (verbose) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines.front(), "[navigation] surface=艺术家 default-selection=first");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(ArtistsBrowseSelectionTest, OpeningAnArtistEndsTheSearchShowsTheTabAndAsksInTheForeground) {
    ArtistsBrowseRecordingPort port;
    ArtistsPagePresenter::selectArtist(port, artistsBrowseArtist(4));
    EXPECT_EQ(port.calls, (std::vector<std::string>{"searchText=", "tab=artists", "selected=ar-4",
                                                    "detail=ar-4:foreground"}));

    port.calls.clear();
    ArtistsPagePresenter::promoteArtwork(port, artistsBrowseArtist(5), ArtworkLane::foreground);
    ArtistsPagePresenter::promoteArtwork(port, artistsBrowseArtist(5), ArtworkLane::prefetch);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"hint=https://music.example.test|ar-5:foreground",
                                                    "hint=https://music.example.test|ar-5:prefetch"}));
}

TEST(ArtistsBrowseSelectionTest, DetailTaskKeyAndFavouriteButton) {
    EXPECT_EQ(ArtistsPagePresenter::detailTaskKey(artistsBrowseArtist(1, "co-1"), 3), (ArtworkTaskKey{"ar-1|co-1", 3}));
    EXPECT_EQ(ArtistsPagePresenter::detailTaskKey(artistsBrowseArtist(1), 3), (ArtworkTaskKey{"ar-1|-", 3}));
    EXPECT_EQ(ArtistsPagePresenter::detailTaskKey(std::nullopt, 4), (ArtworkTaskKey{"|-", 4}));
    EXPECT_NE(ArtistsPagePresenter::detailTaskKey(artistsBrowseArtist(1), 3),
              ArtistsPagePresenter::detailTaskKey(artistsBrowseArtist(1), 4))
        << "a new artwork generation restarts the task";

    EXPECT_EQ(ArtistsPagePresenter::favoriteSymbol(true), "star.fill");
    EXPECT_EQ(ArtistsPagePresenter::favoriteSymbol(false), "star");
    EXPECT_EQ(ArtistsPagePresenter::favoriteHelpKey(true), "unfavoriteArtist");
    EXPECT_EQ(ArtistsPagePresenter::favoriteHelpKey(false), "favoriteArtist");
}

TEST(ArtistsBrowseSelectionTest, DetailListsComeFromTheSnapshot) {
    std::vector<Artist> artists;
    std::vector<Album> albums;
    for (int i = 0; i < 16; ++i) {
        artists.push_back(artistsBrowseArtist(i));
        Album album;
        album.serverID = "https://music.example.test";
        album.id = "al-" + std::to_string(i);
        album.title = "Album " + std::to_string(i);
        album.artistID = "ar-" + std::to_string(i);
        album.genres = {"Rock"};
        albums.push_back(album);
    }
    // A second album of the first artist, and an artist without albums.
    Album second = albums.front();
    second.id = "al-0b";
    albums.push_back(second);
    artists.push_back(artistsBrowseArtist(99));
    const std::optional<LibraryPresentationSnapshot> snapshot(std::in_place, 1, 1, albums, artists, LibraryHome{});

    EXPECT_EQ(ArtistsPagePresenter::albumsOf(snapshot, "ar-0").size(), 2u);
    EXPECT_TRUE(ArtistsPagePresenter::albumsOf(snapshot, "ar-99").empty());
    EXPECT_TRUE(ArtistsPagePresenter::albumsOf(snapshot, "gone").empty());
    EXPECT_TRUE(ArtistsPagePresenter::albumsOf(std::nullopt, "ar-0").empty());

    const auto related = ArtistsPagePresenter::relatedArtistsOf(snapshot, "ar-0");
    EXPECT_EQ(related.size(), 12u) << "15 share the genre; the shelf shows 12";
    for (const auto& artist : related) EXPECT_NE(artist.id, "ar-0");
    EXPECT_TRUE(ArtistsPagePresenter::relatedArtistsOf(snapshot, "ar-99").empty());
    EXPECT_TRUE(ArtistsPagePresenter::relatedArtistsOf(std::nullopt, "ar-0").empty());
}

TEST(ArtistsBrowseSearchTest, SectionsFollowTheResults) {
    struct Row {
        const char* name;
        std::size_t albums;
        std::size_t artists;
        bool more;
        SearchResultsSections sections;
    };
    for (const auto& row : {
             Row{"nothing found", 0, 0, false, {true, false, false, false}},
             Row{"more albums but none: no row", 0, 0, true, {true, false, false, false}},
             Row{"artists only: no albums title, no row", 0, 3, true, {false, true, false, false}},
             Row{"albums with a next page", 60, 2, true, {false, true, true, true}},
             Row{"last page", 61, 0, false, {false, false, true, false}},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SearchResultsSections::forResults(row.albums, row.artists, row.more), row.sections);
    }
    EXPECT_EQ(SearchResultsSections::noResultsTitle("  "), "No Results for \u201C  \u201D") << "quoted as typed";
    EXPECT_EQ(SearchResultsSections::noResultsTitle("Björk "), "No Results for \u201CBjörk \u201D");
}

}  // namespace
}  // namespace nadrel

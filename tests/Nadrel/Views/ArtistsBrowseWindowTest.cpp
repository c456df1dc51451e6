#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nadrel {
namespace {

// The artists page and the search results over the real bridge and view
// model, on a local library of 30 artists: artist i has i % 4 albums (so
// some have none), tagged with one of three genres, and the last artist's
// name matches no album.
const QByteArray kArtistsBrowseWindow = R"(
import QtQuick
import QtQuick.Window
import Nadrel.Views

Window {
    id: root

    property QtObject bridge: null
    property string pageName: "ArtistsPage"

    width: 1180
    height: 760
    visible: true
    color: Theme.backdrop

    Loader {
        anchors.fill: parent
        Component.onCompleted: setSource(Qt.resolvedUrl("qrc:/Nadrel/Views/" + root.pageName + ".qml"), { "viewModel": root.bridge })
    }
}
)";

constexpr const char* kArtistsBrowseServer = "https://music.example.test";

struct ArtistsBrowseCatalogue {
    std::vector<Album> albums;
    std::vector<Artist> artists;
};

ArtistsBrowseCatalogue artistsBrowseCatalogue(int artistCount, const std::vector<int>& without = {}) {
    static const std::vector<std::string> genres{"Rock", "Jazz", "Pop"};
    ArtistsBrowseCatalogue catalogue;
    for (int i = 0; i < artistCount; ++i) {
        if (std::find(without.begin(), without.end(), i) != without.end()) continue;
        Artist artist;
        artist.serverID = kArtistsBrowseServer;
        artist.id = "ar-" + std::to_string(i);
        char name[32];
        std::snprintf(name, sizeof name, "Artist %02d", i);
        artist.name = i == 1 ? "王菲" : i == artistCount - 1 ? "Zelda Quartet" : name;
        artist.albumCount = i % 4;
        for (int k = 0; k < i % 4 && i != artistCount - 1; ++k) {
            Album album;
            album.serverID = kArtistsBrowseServer;
            album.id = "al-" + std::to_string(i) + "-" + std::to_string(k);
            album.title = "Record " + std::to_string(i) + "." + std::to_string(k);
            album.artistID = artist.id;
            album.artistName = artist.name;
            album.year = 1990 + i;
            album.genres = {genres[static_cast<std::size_t>(i) % genres.size()]};
            album.songCount = 8;
            album.coverArtID = "cover-" + album.id;
            catalogue.albums.push_back(std::move(album));
        }
        catalogue.artists.push_back(std::move(artist));
    }
    return catalogue;
}

class ArtistsBrowseWindowTest : public testing::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        setDefaultSettings(harness_.settings);
        NadrelServer identity;
        identity.id = kArtistsBrowseServer;
        identity.baseURL = kArtistsBrowseServer;
        identity.username = "listener";
        identity.displayName = "Music";
        const auto text = json::dump(json::encode(identity));
        harness_.settings->set(LibraryViewModel::kActiveServerIdentityKey,
                               std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    void TearDown() override {
        window_ = nullptr;
        WindowTest::TearDown();
        bridge_.reset();
    }

    void commit(const ArtistsBrowseCatalogue& catalogue) {
        testing::commitCatalog(*harness_.database, kArtistsBrowseServer, catalogue.albums, catalogue.artists);
    }

    /// Runs the Qt event loop and the view model's main thread together.
    bool pump(const std::function<bool()>& condition) {
        return testing::waitUntil(std::function<bool()>([&] {
            harness_.main.drain();
            return condition();
        }));
    }

    /// Launches on the committed catalogue and shows the page.
    QQuickWindow* show(const char* pageName) {
        bridge_ = std::make_unique<LibraryViewModelBridge>(harness_.make());
        bool launched = false;
        harness_.viewModel->bootstrap([&launched] { launched = true; });
        EXPECT_TRUE(pump([&] { return launched && harness_.viewModel->presentation().has_value(); }));
        window_ = loadWindowFromText(kArtistsBrowseWindow, {{"bridge", QVariant::fromValue<QObject*>(bridge_.get())},
                                                            {"pageName", QString::fromLatin1(pageName)}});
        return window_;
    }

    /// Publishes the catalogue as a sync would (a new catalogue revision)
    /// and waits until the page counts its artists and has drawn them.
    void resync(const ArtistsBrowseCatalogue& catalogue) {
        commit(catalogue);
        bool done = false;
        harness_.viewModel->reloadLocalPresentation(false, [&done] { done = true; });
        ASSERT_TRUE(pump([&] { return done; }));
        const auto artists = static_cast<int>(catalogue.artists.size());
        ASSERT_TRUE(pump([&] {
            auto* count = visible("pageHeaderPrimary");
            return count != nullptr && count->property("value").toInt() == artists;
        }));
        ASSERT_TRUE(testing::waitForFrame(window_));
    }

    ArtworkLane laneHint(const std::string& key) {
        return harness_.viewModel->artworkLaneHints().lane(key, ArtworkLane::prefetch, harness_.clock.now());
    }

    /// Every visible item named `name`, in the visual tree.
    std::vector<QQuickItem*> visibleItems(const QString& name) const {
        return testing::visibleItems(window_->contentItem(), name);
    }
    QQuickItem* visible(const char* name) const {
        return testing::firstVisibleItem(window_->contentItem(), QString::fromLatin1(name));
    }
    QString text(const char* name) const {
        auto* item = visible(name);
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }
    QString selectedID() const {
        const auto& selected = harness_.viewModel->selectedArtist();
        return selected ? QString::fromStdString(selected->id) : QString();
    }
    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(window_, Qt::LeftButton, {}, item->mapToScene({item->width() / 2, item->height() / 2}).toPoint());
    }
    QQuickItem* indexRow(const QString& artistID) const {
        for (auto* row : visibleItems("artistIndexRow"))
            if (row->property("artistId").toString() == artistID) return row;
        return nullptr;
    }

    testing::ViewModelHarness harness_;
    std::unique_ptr<LibraryViewModelBridge> bridge_;
    QQuickWindow* window_ = nullptr;
};

TEST_F(ArtistsBrowseWindowTest, FirstVisitSelectsTheFirstArtistAndShowsItsPage) {
    harness_.settings->set("nadrel.diagnostics.verbose", true);
    commit(artistsBrowseCatalogue(30));
    ASSERT_NE(show("ArtistsPage"), nullptr);
    ASSERT_TRUE(pump([&] { return selectedID() == "ar-0" && visible("artistHeaderName") != nullptr; }));
    // The index makes its rows over several frames (those beyond the screen
    // while idle); each asks for its picture once it is complete, and the
    // rows on screen report that they show. Waited for, not read after a
    // pause, which a loaded machine outruns.
    std::vector<QQuickItem*> rows;
    const auto hintKey = std::string(kArtistsBrowseServer) + "|ar-0";
    EXPECT_TRUE(pump([&] {
        rows = visibleItems("artistIndexRow");
        return rows.size() > 5 && bridge_->runningArtworkRequests() >= static_cast<int>(rows.size()) &&
               laneHint(hintKey) == ArtworkLane::foreground;
    })) << bridge_->runningArtworkRequests() << " requests for " << rows.size() << " rows";
    screenshot(window_, "first-visit");

    EXPECT_EQ(text("pageHeaderTitle"), "Artists");
    EXPECT_EQ(visible("pageHeaderPrimary")->property("value").toInt(), 30);
    EXPECT_EQ(visible("pageHeaderSecondary")->property("value").toInt(),
              static_cast<int>(harness_.viewModel->presentation()->albums().size()));
    const auto navigation = harness_.linesWith("default-selection");
    ASSERT_EQ(navigation.size(), 1u);
    EXPECT_EQ(navigation.front(), "[navigation] surface=艺术家 default-selection=first");

    // The index: lazy round rows, the first one selected.
    EXPECT_GT(rows.size(), 5u);
    EXPECT_LT(rows.size(), 30u) << "only the rows near the screen are made";
    auto* first = indexRow("ar-0");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->property("isSelected").toBool());
    EXPECT_FALSE(indexRow("ar-2")->property("isSelected").toBool());
    EXPECT_EQ(indexRow("ar-2")->property("albumCountText").toString(), "2 albums");
    // Shown rows ask for their pictures (prefetch, held by the bridge until
    // they go) and promote them: a foreground hint under "<server>|<id>".
    EXPECT_GE(bridge_->runningArtworkRequests(), static_cast<int>(rows.size()));
    EXPECT_EQ(laneHint(hintKey), ArtworkLane::foreground);
    // The split geometry: index 23 % of the page's padded width, height of
    // the page less 150.
    auto* column = visible("splitIndexColumn");
    auto* split = visible("artistsSplit");
    ASSERT_TRUE(column && split);
    EXPECT_DOUBLE_EQ(column->width(), 0.23 * split->width());
    EXPECT_DOUBLE_EQ(split->height(), 760 - 150);

    // The detail: the name, the count of the albums passed in, the star.
    EXPECT_EQ(text("artistHeaderName"), "Artist 00");
    EXPECT_EQ(text("artistHeaderCount"), "0 albums");
    EXPECT_NE(visible("artistNoAlbums"), nullptr);
    EXPECT_EQ(visible("artistFavoriteButton")->property("help").toString(), "Favorite artist");
    EXPECT_EQ(visible("artistFavoriteButton")->property("symbol").toString(), "star");
    auto* picture = visible("artistHeaderPicture");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), 144);
    EXPECT_EQ(picture->property("radius").toDouble(), 72);
    EXPECT_NE(visible("artistHeaderPlaceholder"), nullptr) << "the person symbol until the slot fills";
    EXPECT_EQ(visible("artistHeaderImage")->property("diagnosticSurface").toString(), "artistHeader");
}

TEST_F(ArtistsBrowseWindowTest, SelectionFollowsClicksFavouritesAndSyncs) {
    commit(artistsBrowseCatalogue(30));
    ASSERT_NE(show("ArtistsPage"), nullptr);
    ASSERT_TRUE(pump([&] { return selectedID() == "ar-0" && indexRow("ar-3") != nullptr; }));

    click(indexRow("ar-3"));
    ASSERT_TRUE(pump([&] { return text("artistHeaderName") == "Artist 03"; }));
    EXPECT_EQ(text("artistHeaderCount"), "3 albums");
    EXPECT_EQ(visible("artistNoAlbums"), nullptr);
    EXPECT_EQ(visibleItems("gridCellCover").size(), 3u);
    for (auto* caption : visibleItems("gridCellCaption"))
        EXPECT_EQ(caption->property("text").toString(), "Artist 03") << "no year in the artist's grid";
    // Artists 0, 6, 9, ... share the genre; those without albums have no tags.
    ASSERT_NE(visible("artistRelatedShelf"), nullptr);
    EXPECT_NE(visible("artistRelatedDivider"), nullptr);
    const auto related = visible("artistRelatedShelf")->property("artists").toList();
    EXPECT_FALSE(related.isEmpty());
    EXPECT_LE(related.size(), 12);
    EXPECT_TRUE(harness_.linesWith("surface=").empty()) << "a click writes no navigation line";

    // Opening one of the artist's albums selects it in the view model (which
    // loads its tracks), not only in the window.
    click(visibleItems("gridCellCover").front());
    ASSERT_TRUE(pump([&] {
        const auto& album = harness_.viewModel->selectedAlbum();
        return album && album->artistID == std::optional<std::string>("ar-3");
    }));

    // The star follows the favourite state at once.
    click(visible("artistFavoriteButton"));
    ASSERT_TRUE(pump([&] { return harness_.viewModel->isFavoriteArtist("ar-3"); }));
    ASSERT_TRUE(pump([&] { return visible("artistFavoriteButton")->property("symbol").toString() == "star.fill"; }));
    EXPECT_EQ(visible("artistFavoriteButton")->property("help").toString(), "Remove artist from favorites");
    screenshot(window_, "favourite-artist");

    // A sync that keeps the artist keeps it; one that removes it moves to the first.
    resync(artistsBrowseCatalogue(30, {7}));
    EXPECT_EQ(selectedID(), "ar-3");
    resync(artistsBrowseCatalogue(30, {0, 3}));
    // The index is in name order, so the first artist is now "Artist 02".
    ASSERT_EQ(harness_.viewModel->presentation()->artists().front().id, "ar-2");
    ASSERT_TRUE(pump([&] { return selectedID() == "ar-2"; }));
    ASSERT_TRUE(pump([&] { return text("artistHeaderName") == "Artist 02"; }));
    EXPECT_TRUE(indexRow("ar-2")->property("isSelected").toBool());
    screenshot(window_, "after-sync");
}

TEST_F(ArtistsBrowseWindowTest, RelatedArtistClearsTheSearchAndOpensOnTheArtistsTab) {
    commit(artistsBrowseCatalogue(30));
    ASSERT_NE(show("ArtistsPage"), nullptr);
    ASSERT_TRUE(pump([&] { return indexRow("ar-6") != nullptr; }));
    click(indexRow("ar-6"));
    ASSERT_TRUE(pump([&] { return visible("artistRelatedShelf") != nullptr; }));
    bridge_->setSearchText("Record");
    harness_.viewModel->setSelectedTab(LibraryTab::home);
    harness_.capture.sink().clear();

    // The shelf is below the grid: scroll the detail to its end.
    auto* detail = visible("artistDetail");
    ASSERT_NE(detail, nullptr);
    detail->setProperty("contentY", detail->property("contentHeight").toDouble() - detail->height());
    QQuickItem* card = nullptr;
    ASSERT_TRUE(pump([&] { return (card = visible("artistCard")) != nullptr; }));
    screenshot(window_, "related-artists");
    const auto target = card->property("artist").toMap().value("artistID").toString();
    click(card);
    ASSERT_TRUE(pump([&] { return selectedID() == target; }));
    EXPECT_EQ(harness_.viewModel->searchText(), "");
    EXPECT_EQ(harness_.viewModel->selectedTab(), LibraryTab::artists);
    EXPECT_TRUE(harness_.linesWith("[navigation]").empty()) << "the tab is set directly";
    EXPECT_EQ(harness_.linesWith("default-selection").size(), 0u);
}

TEST_F(ArtistsBrowseWindowTest, AlbumsWithoutArtistsShowTheEmptyLibrary) {
    auto catalogue = artistsBrowseCatalogue(30);
    catalogue.artists.clear();
    commit(catalogue);
    ASSERT_NE(show("ArtistsPage"), nullptr);
    ASSERT_FALSE(harness_.viewModel->presentation()->albums().empty());
    ASSERT_TRUE(pump([&] { return visible("artistsPageState") != nullptr; }));
    EXPECT_EQ(visible("artistsPageState")->property("pageState").toString(), "emptyLibrary");
    EXPECT_EQ(visible("artistsSplit"), nullptr);
    EXPECT_FALSE(harness_.viewModel->selectedArtist().has_value());
    screenshot(window_, "no-artists");
}

TEST_F(ArtistsBrowseWindowTest, SearchResultsShowArtistsAlbumsAndTheNextPage) {
    // 90 albums named "Record ...": more than one page of 60.
    auto catalogue = artistsBrowseCatalogue(30);
    for (int i = 0; i < 50; ++i) {
        Album album = catalogue.albums.front();
        album.id = "al-extra-" + std::to_string(i);
        album.title = "Record extra " + std::to_string(i);
        catalogue.albums.push_back(album);
    }
    commit(catalogue);
    ASSERT_NE(show("SearchResultsPage"), nullptr);
    // The search waits 250 ms on the fake clock: move it on while waiting.
    auto search = [&](const char* text) {
        bridge_->setSearchText(QString::fromUtf8(text));
        const bool blank = QString::fromUtf8(text).trimmed().isEmpty();
        ASSERT_TRUE(pump([&] {
            harness_.clock.advance(std::chrono::milliseconds(100));
            return blank || harness_.viewModel->searchResults().generation == harness_.viewModel->searchGeneration();
        }));
        ASSERT_TRUE(testing::waitForFrame(window_));
    };

    ASSERT_TRUE(harness_.viewModel->activeServer().has_value());
    search("Record");
    ASSERT_TRUE(pump([&] { return bridge_->searchResults()->rowCount() == 60; }));
    // The results are drawn and a while passes: no next page is read.
    ASSERT_TRUE(testing::waitForFrame(window_));
    harness_.main.drain();
    testing::processEventsToProveAbsence(std::chrono::milliseconds(50));
    harness_.main.drain();
    EXPECT_EQ(bridge_->searchResults()->rowCount(), 60) << "the next page waits until its row is scrolled to";
    ASSERT_TRUE(pump([&] { return visible("searchAlbumsTitle") != nullptr; }));
    EXPECT_EQ(text("searchAlbumsTitle"), "Albums");
    EXPECT_NE(visible("searchNextPageRow"), nullptr);
    ASSERT_TRUE(pump([&] { return !visibleItems("gridCellCaption").empty(); }));
    EXPECT_TRUE(visibleItems("gridCellCaption").front()->property("text").toString().startsWith("19"))
        << "captions carry the year";
    screenshot(window_, "albums");
    // Scrolled to the end, the row reads the last page and goes away.
    auto* scroller = visible("searchResultsScroller");
    ASSERT_NE(scroller, nullptr);
    scroller->setProperty("contentY", scroller->property("contentHeight").toDouble() - scroller->height());
    ASSERT_TRUE(pump([&] { return bridge_->searchResults()->rowCount() == 92; }));
    ASSERT_TRUE(pump([&] { return visible("searchNextPageRow") == nullptr; }));

    search("Zelda");
    ASSERT_TRUE(pump([&] { return bridge_->searchResults()->artistCount() == 1; }));
    ASSERT_TRUE(pump([&] { return visible("searchArtistShelf") != nullptr && visible("searchAlbumsSection") == nullptr; }));
    EXPECT_EQ(visible("searchAlbumsSection"), nullptr) << "artists only: no albums title, no row";
    EXPECT_EQ(visible("searchNextPageRow"), nullptr);
    screenshot(window_, "artists-only");

    // Choosing the artist ends the search and opens it on the artists tab.
    QQuickItem* card = nullptr;
    ASSERT_TRUE(pump([&] { return (card = visible("artistCard")) != nullptr; }));
    click(card);
    ASSERT_TRUE(pump([&] { return selectedID() == "ar-29"; }));
    EXPECT_EQ(harness_.viewModel->searchText(), "");
    EXPECT_EQ(harness_.viewModel->selectedTab(), LibraryTab::artists);

    for (const char* typed : {"qqqq", "   "}) {
        SCOPED_TRACE(typed);
        search(typed);
        const auto title = QString::fromUtf8("No Results for \u201C") + QString::fromUtf8(typed) + QString::fromUtf8("\u201D");
        // The previous search's note may still show until this one is drawn.
        ASSERT_TRUE(pump([&] {
            auto* note = visible("searchNoResults");
            return note != nullptr && note->property("title").toString() == title;
        }));
        EXPECT_EQ(visible("searchNoResults")->property("title").toString(), title);
    }
    screenshot(window_, "no-results");
}

}  // namespace
}  // namespace nadrel

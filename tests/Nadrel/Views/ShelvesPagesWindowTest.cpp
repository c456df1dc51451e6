#include "Platform/Settings/Settings.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include <QQuickItem>

#include <functional>

namespace nadrel {
namespace {

using testing::waitUntil;

// Album and artist shelves over plain lists, with and without titles and
// empty messages.
const QByteArray kShelvesWindow = R"(
import QtQuick
import QtQuick.Window
import Nadrel.Views

Window {
    id: window

    width: 1000
    height: 900
    visible: true
    color: Theme.backdrop

    property var requests: []
    property var promotions: []
    property string thumbnails: "large"

    function albums(count) {
        const list = [];
        for (let i = 0; i < count; ++i)
            list.push({ albumID: "al-" + i, serverID: "s", title: "Album " + i, artistName: "Artist " + i,
                        year: 2000, coverArtID: i % 2 ? "cover-" + i : undefined });
        return list;
    }

    Column {
        width: parent.width
        spacing: 10

        Shelf {
            objectName: "fullShelf"
            width: parent.width
            title: "Recently Added"
            albums: window.albums(1000)
            thumbnailSize: window.thumbnails
            loadArtwork: album => { window.requests.push(album.albumID); return window.requests.length; }
            promoteArtwork: (album, lane) => window.promotions.push(album.albumID + ":" + lane)
        }
        Shelf {
            objectName: "untitledEmptyShelf"
            width: parent.width
            albums: []
            emptyMessage: "Play an album and it will show up here."
        }
        Shelf {
            objectName: "emptyShelfWithoutMessage"
            width: parent.width
            title: "Nothing"
            albums: []
        }
        ArtistShelf {
            objectName: "artistShelf"
            width: parent.width
            artists: [{ artistID: "ar-1", serverID: "s", name: "Solo", albumCount: 1 },
                      { artistID: "ar-2", serverID: "s", name: "Band", albumCount: 5 }]
        }
        ArtistShelf {
            objectName: "untitledArtistShelf"
            width: parent.width
            artists: []
            emptyMessage: "No artists"
        }
    }
}
)";

class ShelvesPagesWindowTest : public testing::WindowTest {
protected:
    static std::vector<QQuickItem*> visibleItems(QQuickItem* root, const QString& name) {
        return testing::visibleItems(root, name);
    }
};

TEST_F(ShelvesPagesWindowTest, TitlesMessagesLazyRailsAndCardSizes) {
    auto* window = loadWindowFromText(kShelvesWindow);
    ASSERT_NE(window, nullptr);
    auto* full = find<QQuickItem>(window, "fullShelf");
    ASSERT_NE(full, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !visibleItems(full, "railCardCover").empty(); }));
    auto covers = visibleItems(full, "railCardCover");
    // 1000 albums; only the cards near the row's visible part exist.
    EXPECT_LT(covers.size(), 20u);
    EXPECT_EQ(covers.front()->width(), 184);
    ASSERT_TRUE(waitUntil([&] { return window->property("requests").toStringList().contains("al-0"); }));
    ASSERT_TRUE(waitUntil([&] { return window->property("promotions").toStringList().contains("al-0:foreground"); }));
    EXPECT_FALSE(window->property("requests").toStringList().contains("al-900"));

    struct Row {
        const char* shelf;
        bool title;
        bool message;
        bool rail;
    };
    for (const auto& row : {Row{"fullShelf", true, false, true}, Row{"untitledEmptyShelf", false, true, false},
                            Row{"emptyShelfWithoutMessage", true, false, true}}) {
        SCOPED_TRACE(row.shelf);
        auto* shelf = find<QQuickItem>(window, row.shelf);
        ASSERT_NE(shelf, nullptr);
        EXPECT_EQ(visibleItems(shelf, "shelfTitle").size(), row.title ? 1u : 0u);
        EXPECT_EQ(visibleItems(shelf, "shelfEmptyMessage").size(), row.message ? 1u : 0u);
        EXPECT_EQ(visibleItems(shelf, "shelfRail").size(), row.rail ? 1u : 0u);
    }
    // The artist shelf keeps its title line even without a title.
    auto* untitledArtists = find<QQuickItem>(window, "untitledArtistShelf");
    ASSERT_NE(untitledArtists, nullptr);
    auto titles = visibleItems(untitledArtists, "artistShelfTitle");
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_GT(titles.front()->height(), 0);
    EXPECT_EQ(visibleItems(untitledArtists, "artistShelfEmptyMessage").size(), 1u);
    EXPECT_TRUE(visibleItems(untitledArtists, "artistShelfRail").empty());

    auto* artists = find<QQuickItem>(window, "artistShelf");
    ASSERT_NE(artists, nullptr);
    ASSERT_TRUE(waitUntil([&] { return visibleItems(artists, "artistCardCount").size() == 2; }));
    QStringList counts;
    for (auto* count : visibleItems(artists, "artistCardCount")) counts << count->property("text").toString();
    counts.sort();
    EXPECT_EQ(counts, (QStringList{"1 album", "5 albums"}));
    EXPECT_EQ(visibleItems(artists, "artistCard").front()->width(), 176);
    screenshot(window, "shelves");

    // Small covers give small rail cards.
    window->setProperty("thumbnails", "small");
    ASSERT_TRUE(waitUntil([&] {
        const auto small = visibleItems(full, "railCardCover");
        return !small.empty() && small.front()->width() == 132;
    }));
}

}  // namespace
}  // namespace nadrel

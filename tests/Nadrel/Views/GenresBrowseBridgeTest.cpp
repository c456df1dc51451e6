#include "Nadrel/Views/Bridge/FavoritesPageBridge.hpp"
#include "Nadrel/Views/Bridge/GenresPageBridge.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "tests/Nadrel/ViewModel/ViewModelServicesTestSupport.hpp"
#include "tests/Nadrel/Views/ViewsTestApplication.hpp"

#include <QAbstractListModel>

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

// The page bridges as the view model's bridge makes them: they follow its
// presentation and favourites without the pages asking.
class FavoritesBrowseBridgeTest : public ViewModelServicesTest {
protected:
    void SetUp() override {
        QtApplication::shared();
        harness.seedAlbums("s1", 3);
        ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->bootstrap(done); }));
        ASSERT_TRUE(harness.drainUntil([&] { return vm->presentation() && vm->presentation()->albums().size() == 3; }));
        connect(/*withClient=*/false);
    }

    LibraryViewModelBridge bridge{vm};
};

TEST_F(FavoritesBrowseBridgeTest, ToggledFavouritesShowAtOnceAndUnknownOnesAreSkipped) {
    auto* favorites = qobject_cast<FavoritesPageBridge*>(bridge.property("favoritesPage").value<QObject*>());
    ASSERT_NE(favorites, nullptr);
    EXPECT_EQ(bridge.property("favoritesPage").value<QObject*>(), favorites) << "one for the window's lifetime";
    EXPECT_TRUE(favorites->isEmpty());

    bridge.toggleFavoriteAlbum("seed-1");
    ASSERT_TRUE(harness.drainUntil([&] { return favorites->albumCount() == 1; }));
    bridge.toggleFavoriteAlbum("not-in-library");
    ASSERT_TRUE(harness.drainUntil([&] { return vm->favoriteAlbumIDs().size() == 2; }));
    EXPECT_EQ(favorites->albumCount(), 1);
    auto* albums = qobject_cast<QAbstractListModel*>(favorites->property("albums").value<QObject*>());
    ASSERT_NE(albums, nullptr);
    ASSERT_EQ(albums->rowCount(), 1);
    EXPECT_EQ(albums->data(albums->index(0, 0), albums->roleNames().key("albumID")).toString(), "seed-1");

    bridge.toggleFavoriteArtist("ar-Ann");
    ASSERT_TRUE(harness.drainUntil([&] { return favorites->artistCount() == 1; }));
    EXPECT_EQ(favorites->artists().front().toMap().value("name").toString(), "Ann");

    bridge.toggleFavoriteAlbum("seed-1");
    bridge.toggleFavoriteArtist("ar-Ann");
    ASSERT_TRUE(harness.drainUntil([&] { return favorites->isEmpty(); }));
}

TEST_F(FavoritesBrowseBridgeTest, GenresPageFollowsThePresentation) {
    auto* genres = qobject_cast<GenresPageBridge*>(bridge.property("genresPage").value<QObject*>());
    ASSERT_NE(genres, nullptr);
    const auto& home = vm->presentation()->home().genres;
    EXPECT_EQ(genres->genreCount(), static_cast<int>(home.size()));
    EXPECT_EQ(genres->albumCount(), 3);
    // Every seeded album is tagged rock and pop.
    ASSERT_EQ(home.size(), 2u);
    EXPECT_EQ(genres->albums()->count(), 0) << "nothing is looked up before the page shows";
    genres->pageAppeared();
    EXPECT_EQ(genres->selectedName().toStdString(), home.front().value);
    EXPECT_EQ(genres->pane(), "albums");
    EXPECT_EQ(genres->albums()->count(), 3);
}

}  // namespace
}  // namespace nadrel::testing

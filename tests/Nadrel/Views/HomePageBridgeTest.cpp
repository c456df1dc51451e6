#include "Nadrel/Views/Bridge/LibraryAlbumListModel.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"
#include "tests/Nadrel/Views/ViewsTestApplication.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

constexpr double kHomePageBridgeNow = 1'800'000'000;
constexpr const char* kHomePageBridgeServer = "https://music.example.test";

class HomePageBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { QtApplication::shared(); }

    /// `recent` albums updated in the last days (album i, i hours ago),
    /// then `old` albums a month old and one without a date.
    void seed(int recent, int old) {
        std::vector<Album> albums;
        for (int i = 0; i < recent + old + 1; ++i) {
            auto album = makeAlbum(kHomePageBridgeServer, "al-" + std::to_string(i), "Album " + std::to_string(i), "Ann");
            if (i < recent) album.updatedAt = Date::fromUnixSeconds(kHomePageBridgeNow - i * 3600.0);
            else if (i < recent + old) album.updatedAt = Date::fromUnixSeconds(kHomePageBridgeNow - 30 * 86400.0);
            else album.updatedAt.reset();
            albums.push_back(std::move(album));
        }
        commitCatalog(*harness.database, kHomePageBridgeServer, albums, {makeArtist(kHomePageBridgeServer, "ar-Ann", "Ann")});
    }

    std::unique_ptr<LibraryViewModelBridge> launch() {
        auto bridge = std::make_unique<LibraryViewModelBridge>(harness.make());
        bridge->setHomeClock([] { return Date::fromUnixSeconds(kHomePageBridgeNow); });
        EXPECT_TRUE(harness.runToEnd([&](auto done) { harness.viewModel->bootstrap(done); }));
        EXPECT_TRUE(harness.drainUntil([&] { return bridge->property("catalogRevision").toLongLong() > 0; }));
        return bridge;
    }

    static QStringList homePageAlbumIDs(const QVariantList& albums) {
        QStringList ids;
        for (const auto& album : albums) ids.push_back(album.toMap().value("albumID").toString());
        return ids;
    }

    ViewModelHarness harness;
};

TEST_F(HomePageBridgeTest, HomeHoldsTheTwentyNewestAndTheListModelAllRecentAlbums) {
    seed(25, 10);
    auto bridge = launch();
    const auto home = bridge->property("home").toMap();
    EXPECT_EQ(home.value("albumCount").toLongLong(), 36);
    EXPECT_EQ(home.value("artistCount").toLongLong(), 1);
    const auto recent = home.value("recentlyAdded").toList();
    ASSERT_EQ(recent.size(), 20);
    QStringList newest;
    for (int i = 0; i < 20; ++i) newest.push_back("al-" + QString::number(i));
    EXPECT_EQ(homePageAlbumIDs(recent), newest);
    const auto first = recent.front().toMap();
    EXPECT_EQ(first.value("serverID").toString(), kHomePageBridgeServer);
    EXPECT_EQ(first.value("title").toString(), "Album 0");
    EXPECT_EQ(first.value("artistName").toString(), "Ann");
    EXPECT_FALSE(first.contains("year")) << "an unknown year is left out, not 0";
    EXPECT_TRUE(home.value("favorites").toList().isEmpty());

    auto* model = qobject_cast<LibraryAlbumListModel*>(bridge->property("recentlyAddedAlbums").value<QObject*>());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->count(), 25);
    const auto idRole = model->roleNames().key("albumID");
    EXPECT_EQ(model->data(model->index(0, 0), idRole).toString(), "al-0");
    EXPECT_EQ(model->data(model->index(24, 0), idRole).toString(), "al-24");
    // Reading again with nothing changed leaves the model as it was.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    bridge->property("recentlyAddedAlbums");
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(HomePageBridgeTest, NothingRecentOrNoPresentationGivesNoRecentAlbums) {
    LibraryViewModelBridge before(harness.make());
    EXPECT_TRUE(before.property("home").toMap().isEmpty()) << "no presentation yet";
    auto* empty = qobject_cast<LibraryAlbumListModel*>(before.property("recentlyAddedAlbums").value<QObject*>());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count(), 0);
}

TEST_F(HomePageBridgeTest, HomeNotifiesWithEachNewPresentation) {
    seed(0, 5);
    auto bridge = launch();
    EXPECT_TRUE(bridge->property("home").toMap().value("recentlyAdded").toList().isEmpty());
    QSignalSpy home(bridge.get(), &LibraryViewModelBridge::homeChanged);
    seed(3, 5);
    ASSERT_TRUE(harness.runToEnd([&](auto done) { harness.viewModel->reloadLocalPresentation(false, done); }));
    EXPECT_GE(home.count(), 1);
    EXPECT_EQ(bridge->property("home").toMap().value("recentlyAdded").toList().size(), 3);
}

}  // namespace
}  // namespace nadrel::testing

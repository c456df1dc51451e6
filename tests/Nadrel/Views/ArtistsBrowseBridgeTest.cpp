#include "Nadrel/Views/Bridge/ArtistsPageBridge.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"
#include "tests/Nadrel/Views/ViewsTestApplication.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

class ArtistsBrowseBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { QtApplication::shared(); }

    void reload() {
        ASSERT_TRUE(harness.runToEnd([&](auto done) { harness.viewModel->reloadLocalPresentation(false, done); }));
    }

    ViewModelHarness harness;
    const std::string server = "http://den.example";
};

TEST_F(ArtistsBrowseBridgeTest, IdentifierChangesAloneRerunTheRuleAndUnknownArtistsOpenFromTheirMap) {
    const std::vector<Album> albums{makeAlbum(server, "al-1", "One", "Ann"), makeAlbum(server, "al-2", "Two", "Bo")};
    commitCatalog(*harness.database, server, albums, {makeArtist(server, "ar-Ann", "Ann"), makeArtist(server, "ar-Bo", "Bo")});
    LibraryViewModelBridge bridge(harness.make());
    auto* page = qobject_cast<ArtistsPageBridge*>(bridge.artistsPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(harness.runToEnd([&](auto done) { harness.viewModel->bootstrap(done); }));
    QSignalSpy identifiers(page, &ArtistsPageBridge::artistIdentifiersChanged);
    QSignalSpy selection(page, &ArtistsPageBridge::selectionChanged);

    page->ensureSelection();
    EXPECT_EQ(page->selectedArtistID(), "ar-Ann");
    EXPECT_EQ(page->detailTaskKey(), "ar-Ann|-");
    EXPECT_EQ(qobject_cast<AlbumSubsetListModel*>(page->albums())->count(), 1);
    EXPECT_GE(selection.count(), 1);

    // A new snapshot of the same artists: the page keeps quiet.
    reload();
    EXPECT_EQ(identifiers.count(), 0);
    // One artist fewer: the page is told.
    commitCatalog(*harness.database, server, {albums[1]}, {makeArtist(server, "ar-Bo", "Bo")});
    reload();
    EXPECT_EQ(identifiers.count(), 1);
    page->ensureSelection();
    EXPECT_EQ(page->selectedArtistID(), "ar-Bo");

    // An artist the library does not hold opens from the map's own fields;
    // a map without an identifier is ignored.
    page->selectArtist({{"artistID", "ar-Cy"}, {"serverID", QString::fromStdString(server)}, {"name", "Cy"},
                        {"albumCount", 3}, {"coverArtID", "co-Cy"}});
    EXPECT_EQ(page->selectedArtistID(), "ar-Cy");
    EXPECT_EQ(page->selectedArtist().value("name").toString(), "Cy");
    EXPECT_EQ(page->detailTaskKey(), "ar-Cy|co-Cy");
    EXPECT_EQ(qobject_cast<AlbumSubsetListModel*>(page->albums())->count(), 0);
    EXPECT_TRUE(page->relatedArtists().isEmpty());
    page->selectArtist({{"name", "Nobody"}});
    EXPECT_EQ(page->selectedArtistID(), "ar-Cy");
}

}  // namespace
}  // namespace nadrel::testing

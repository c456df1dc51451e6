/*
 * Checks how the view model's offline state reaches QML through LibraryViewModelBridge: as
 * properties, change signals, a list model and request ids. The tests create and connect the view
 * model first, build the bridge on it and then attach the signal spies, so that earlier changes
 * are not counted. Refreshes, downloads and folder requests finish later, so the tests run the
 * pending work with runToEnd or drainUntil before they read results.
 */
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "Nadrel/Views/Bridge/OfflineAlbumListModel.hpp"
#include "tests/Nadrel/ViewModel/ViewModelOfflineTestSupport.hpp"
#include "tests/Nadrel/Views/ViewsTestApplication.hpp"

#include <QAbstractItemModel>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

using namespace std::chrono_literals;

class ViewModelOfflineBridgeTest : public ViewModelOfflineFixture {
protected:
    void SetUp() override { QtApplication::shared(); }
};

TEST_F(ViewModelOfflineBridgeTest, OfflineFieldsAndTheAlbumListModelFollowARefresh) {
    // The albums are committed in the reverse of the expected row order, so the rows checked below
    // cannot simply follow insertion. Only a2 gets artwork, which covers both a filled and an
    // empty artwork path.
    commitOffline(offlineAlbum("a2", "Zulu"), "0123456789", std::string("PNGDATA"));
    commitOffline(offlineAlbum("a1", "Alpha"));
    auto& vm = make();
    connect();
    LibraryViewModelBridge bridge(viewModel);
    // Takes the model through the property, as QML does. The cast gives null if the object is not
    // an item model.
    auto* model = qobject_cast<QAbstractItemModel*>(bridge.property("offlineAlbumModel").value<QObject*>());
    ASSERT_NE(model, nullptr);
    QSignalSpy states(&bridge, &LibraryViewModelBridge::offlineStatesChanged);
    QSignalSpy usage(&bridge, &LibraryViewModelBridge::offlineStorageUsageChanged);
    QSignalSpy albums(&bridge, &LibraryViewModelBridge::offlineAlbumsChanged);
    QSignalSpy files(&bridge, &LibraryViewModelBridge::offlineArtworkFilesChanged);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);

    ASSERT_TRUE(runToEnd([&](auto done) { vm.refreshOfflineState(done); }));
    // Putting the four counts into one vector makes a failure print all of them together.
    EXPECT_EQ(std::vector<int>({static_cast<int>(states.count()), static_cast<int>(usage.count()),
                                static_cast<int>(albums.count()), static_cast<int>(files.count())}),
              std::vector<int>({1, 1, 1, 1}));
    EXPECT_EQ(bridge.property("offlineStates").toMap().value("a1").toString(), "available");
    EXPECT_GT(bridge.property("offlineStorageUsage").toLongLong(), 0);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->data(model->index(0, 0), OfflineAlbumListModel::titleRole).toString(), "Alpha");
    EXPECT_EQ(model->data(model->index(0, 0), OfflineAlbumListModel::artworkFileRole).toString(), "");
    // Only the end of the path is compared, because the start depends on the folder used for the
    // test.
    EXPECT_TRUE(model->data(model->index(1, 0), OfflineAlbumListModel::artworkFileRole)
                    .toString()
                    .endsWith("/available/s1/a2/artwork.img"));
    EXPECT_EQ(model->roleNames().value(OfflineAlbumListModel::albumIDRole), "albumID");
    EXPECT_EQ(resets.count(), 2) << "the list and the cover files each reset it";

    ASSERT_TRUE(runToEnd([&](auto done) { vm.refreshOfflineState(done); }));
    EXPECT_EQ(states.count(), 1) << "an equal refresh notifies nobody";
}

TEST_F(ViewModelOfflineBridgeTest, DownloadProgressCarriesItsPercentTextAndEnds) {
    // The body is 7 bytes long, which matches the size given to the track below and the
    // expectedBytes checked later.
    trackBodies = {{"t1", "seven!!"}};
    auto& vm = make();
    connect();
    const auto album = offlineAlbum("a1", "Blue Train");
    startedAlbums = {album};
    ViewModelOfflineTestAccess::setSelectedAlbum(vm, album);
    ViewModelOfflineTestAccess::setDetailTracks(vm, {offlineTrack("t1", "a1", 7)});
    LibraryViewModelBridge bridge(viewModel);
    QSignalSpy progress(&bridge, &LibraryViewModelBridge::downloadProgressChanged);

    bridge.downloadSelectedAlbum();
    // Nothing has been drained yet, so this signal was sent within the call itself, and the map
    // shows the download before any byte has arrived.
    ASSERT_EQ(progress.count(), 1);
    const auto first = bridge.property("downloadProgress").toMap().value("a1").toMap();
    EXPECT_EQ(first.value("totalTracks").toInt(), 1);
    EXPECT_EQ(first.value("expectedBytes").toLongLong(), 7);
    EXPECT_EQ(first.value("percentText").toString(), "0%");

    // Waiting for the blocking work as well as the download means no background job is still
    // running when the locals are destroyed.
    ASSERT_TRUE(drainUntil([&] { return !vm.isDownloading(album) && blockingInFlight == 0; }));
    EXPECT_TRUE(bridge.property("downloadProgress").toMap().isEmpty());
    // A lower bound, because the start and the end each notify and progress in between may add
    // more.
    EXPECT_GE(progress.count(), 2);
    EXPECT_EQ(bridge.property("offlineAlbums").toList().size(), 1);
}

TEST_F(ViewModelOfflineBridgeTest, CellRequestEndsWithItsView) {
    auto& vm = make();
    connect();
    ViewModelOfflineTestAccess::setPresentation(vm, {offlineAlbum("a1", "A", "s1", "c1"), offlineAlbum("a2", "B")});
    LibraryViewModelBridge bridge(viewModel);

    // The id is the handle for ending the request later. Zero means that no request was made, as
    // for the unknown album below.
    const int cell = bridge.albumCellAppeared("a1", "foreground");
    EXPECT_GT(cell, 0);
    EXPECT_EQ(bridge.runningArtworkRequests(), 1);
    bridge.artworkRequestEnded(cell);
    EXPECT_EQ(bridge.runningArtworkRequests(), 0);
    // The wait must be registered with the test clock before time advances; otherwise the advance
    // would pass it by.
    harness.clock.waitForSleepers(1);
    harness.clock.advance(80ms);
    // Once the main queue is empty, a request that was going to be sent would have been sent, so
    // the zero below is meaningful.
    ASSERT_TRUE(drainUntil([&] { return harness.main.pending() == 0; }));
    EXPECT_EQ(transport.sent(), 0u) << "the view went before its wait ended";

    EXPECT_EQ(bridge.albumCellAppeared("missing", "foreground"), 0);
    // A positive id does not mean work is running: a2 was made without a cover id, so its request
    // is already over when the call returns.
    const int detail = bridge.requestAlbumArtwork("a2", "foreground", 1024);
    EXPECT_GT(detail, 0);
    EXPECT_EQ(bridge.runningArtworkRequests(), 0) << "a request without a cover id ends at once";
}

TEST_F(ViewModelOfflineBridgeTest, ChosenFolderAnswersWithItsPath) {
    make();
    connect();
    LibraryViewModelBridge bridge(viewModel);
    QSignalSpy chosen(&bridge, &LibraryViewModelBridge::storageFolderChosen);
    const auto folder = harness.folder.path() / "Chosen";
    bridge.addStorageFolder(QUrl::fromLocalFile(toQString(folder.string())).toString());
    ASSERT_TRUE(drainUntil([&] { return chosen.count() == 1; }));
    EXPECT_EQ(chosen.at(0).at(0).toString(), toQString(folder.string()));

    QSignalSpy location(&bridge, &LibraryViewModelBridge::downloadLocationRead);
    // Asks again through a separate call, which shows that the choice was kept and not merely
    // echoed by the first signal.
    bridge.requestDownloadLocation();
    ASSERT_TRUE(drainUntil([&] { return location.count() == 1; }));
    EXPECT_EQ(location.at(0).at(0).toString(), toQString(folder.string()));
}

}  // namespace
}  // namespace nadrel::testing

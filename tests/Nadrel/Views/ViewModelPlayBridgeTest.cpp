/*
 * Checks the search, tab, queue and mobile data members of LibraryViewModelBridge without a
 * connected server. Each test builds a bridge on a new view model from the harness, changes
 * something through the bridge or the view model, and then compares signal counts with property
 * values. Much of this is about silence: setting an equal value must not notify the views.
 */
#include "Nadrel/Views/Bridge/LibraryAlbumListModel.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"
#include "tests/Nadrel/Views/ViewsTestApplication.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

class ViewModelPlayBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { QtApplication::shared(); }
    ViewModelHarness harness;
};

TEST_F(ViewModelPlayBridgeTest, SearchTextIsWritableAndTheResultsFollowAsAList) {
    LibraryViewModelBridge bridge(harness.make());
    QSignalSpy textSpy(&bridge, &LibraryViewModelBridge::searchTextChanged);
    QSignalSpy resultsSpy(&bridge, &LibraryViewModelBridge::searchResultsChanged);
    auto* results = bridge.searchResults();
    QSignalSpy resetSpy(results, &QAbstractItemModel::modelReset);

    // setProperty returns true only for a declared property that accepts the value, so this also
    // proves that QML can write it.
    EXPECT_TRUE(bridge.setProperty("searchText", QStringLiteral("river")));
    EXPECT_EQ(textSpy.count(), 1);
    EXPECT_EQ(bridge.property("searchText").toString(), "river");
    EXPECT_EQ(results->rowCount(), 0);
    EXPECT_EQ(resultsSpy.count(), 0) << "no server: the empty results are already shown";
    bridge.setProperty("searchText", QStringLiteral("river"));
    EXPECT_EQ(textSpy.count(), 1) << "an equal text notifies nobody";
    EXPECT_EQ(resetSpy.count(), 0);
    EXPECT_EQ(results->roleNames().value(LibraryAlbumListModel::titleRole), "title");
}

TEST_F(ViewModelPlayBridgeTest, TabsQueueTextAndMobileDataReachTheViews) {
    LibraryViewModelBridge bridge(harness.make());
    QSignalSpy tabSpy(&bridge, &LibraryViewModelBridge::selectedTabChanged);
    QSignalSpy textSpy(&bridge, &LibraryViewModelBridge::nowPlayingTextChanged);
    QSignalSpy blockedSpy(&bridge, &LibraryViewModelBridge::cellularPlaybackBlockedChanged);

    bridge.selectTab(1);
    bridge.selectTab(1);
    // Of the three calls only the first counts: the second repeats the current tab and 9 is no
    // valid tab, so one signal is seen and the selection stays at 1.
    bridge.selectTab(9);
    EXPECT_EQ(tabSpy.count(), 1);
    EXPECT_EQ(bridge.property("selectedTab").toInt(), 1);

    // The queue is changed on the view model directly, so the text must reach the bridge by
    // notification.
    harness.viewModel->addToQueue({Track{"t1", "a", "s1", "Song", 1, 1, 200, std::nullopt, std::nullopt}});
    EXPECT_EQ(textSpy.count(), 1);
    EXPECT_EQ(bridge.property("nowPlayingText").toString(), "1 tracks in queue");

    bridge.allowMobileData();
    EXPECT_TRUE(harness.viewModel->playback()->cellularPlaybackAllowed());
    EXPECT_EQ(blockedSpy.count(), 0) << "already clear";
    EXPECT_FALSE(bridge.property("cellularPlaybackBlocked").toBool());
    EXPECT_TRUE(bridge.property("selectedAlbum").toMap().isEmpty());
    EXPECT_EQ(bridge.property("playbackRoute").toString(), "");
    EXPECT_EQ(bridge.detailTracks()->rowCount(), 0);
}

}  // namespace
}  // namespace nadrel::testing

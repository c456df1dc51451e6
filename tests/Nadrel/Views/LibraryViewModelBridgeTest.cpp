#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "Nadrel/Views/Bridge/QtMainExecutor.hpp"
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"
#include "tests/Nadrel/Views/ViewsTestApplication.hpp"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

class ViewModelCoreBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { QtApplication::shared(); }
    ViewModelHarness harness;
};

TEST_F(ViewModelCoreBridgeTest, QtMainExecutorRunsPostedWorkOnTheEventLoopThread) {
    QtMainExecutor executor;
    EXPECT_TRUE(executor.isCurrent());
    bool ranOnMain = false;
    std::thread worker([&] {
        EXPECT_FALSE(executor.isCurrent());
        executor.post([&] { ranOnMain = executor.isCurrent(); });
    });
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ranOnMain; }, 5000));
}

TEST_F(ViewModelCoreBridgeTest, StreamingPolicyNotifiesOncePerChangeWithTheNewValue) {
    LibraryViewModelBridge bridge(harness.make());
    QSignalSpy spy(&bridge, &LibraryViewModelBridge::streamingPolicyChanged);
    QSignalSpy syncSpy(&bridge, &LibraryViewModelBridge::syncStateChanged);

    QVariantMap opus128{{"format", "opus"}, {"bitrateKbps", 128}};
    bridge.setStreamingPolicy({{"wifi", opus128}});
    EXPECT_EQ(spy.count(), 1);
    const auto shown = bridge.property("streamingPolicy").toMap();
    EXPECT_EQ(shown.value("wifi").toMap().value("format").toString(), "opus");
    EXPECT_EQ(shown.value("wifi").toMap().value("bitrateKbps").toLongLong(), 128);
    EXPECT_EQ(harness.viewModel->playback()->streamingPolicy().wifi.bitrateKbps, 128);

    bridge.setStreamingPolicy({{"wifi", opus128}});
    EXPECT_EQ(spy.count(), 1) << "an equal value notifies nobody";
    EXPECT_EQ(syncSpy.count(), 0) << "only the changed field's signal";
}

TEST_F(ViewModelCoreBridgeTest, LaunchNotifiesEachChangedPropertyOnceAndFillsTheLists) {
    harness.seedAlbums("http://old.example", 3);
    LibraryViewModelBridge bridge(harness.make());
    QSignalSpy availability(&bridge, &LibraryViewModelBridge::availabilityChanged);
    QSignalSpy syncState(&bridge, &LibraryViewModelBridge::syncStateChanged);
    QSignalSpy presentation(&bridge, &LibraryViewModelBridge::presentationChanged);
    QSignalSpy error(&bridge, &LibraryViewModelBridge::errorMessageChanged);
    EXPECT_EQ(bridge.property("availability").toString(), "loading");

    ASSERT_TRUE(harness.runToEnd([&](auto done) { harness.viewModel->bootstrap(done); }));
    ASSERT_TRUE(harness.drainUntil([&] { return bridge.property("catalogRevision").toLongLong() == 2; }));

    EXPECT_EQ(availability.count(), 1);
    EXPECT_EQ(bridge.property("availability").toString(), "showingLibrary");
    EXPECT_TRUE(bridge.property("isLocalOnly").toBool());
    EXPECT_EQ(syncState.count(), 1);
    EXPECT_EQ(bridge.property("syncState").toString(), "Showing local library");
    EXPECT_EQ(presentation.count(), 2) << "the plain read and the knowledge-enabled one";
    EXPECT_EQ(error.count(), 0);
    EXPECT_FALSE(bridge.property("hasError").toBool());

    auto* albums = qobject_cast<QAbstractListModel*>(bridge.property("albums").value<QObject*>());
    ASSERT_NE(albums, nullptr);
    ASSERT_EQ(albums->rowCount(), 3);
    const auto titleRole = albums->roleNames().key("title");
    EXPECT_EQ(albums->data(albums->index(0, 0), titleRole).toString().left(5), "Seed ");
    auto* artists = qobject_cast<QAbstractListModel*>(bridge.property("artists").value<QObject*>());
    ASSERT_NE(artists, nullptr);
    EXPECT_EQ(artists->rowCount(), 1);
    EXPECT_EQ(artists->data(artists->index(0, 0), artists->roleNames().key("name")).toString(), "Ann");
}

TEST_F(ViewModelCoreBridgeTest, ManualRefreshWithoutAServerShowsTheErrorUntilDismissed) {
    LibraryViewModelBridge bridge(harness.make());
    ASSERT_TRUE(harness.runToEnd([&](auto done) { harness.viewModel->bootstrap(done); }));
    QSignalSpy error(&bridge, &LibraryViewModelBridge::errorMessageChanged);
    bridge.manualRefresh();
    ASSERT_TRUE(harness.drainUntil([&] { return error.count() == 1; }));
    EXPECT_EQ(bridge.property("errorMessage").toMap().value("diagnosticCode").toString(), "noSavedServer");
    bridge.dismissError();
    EXPECT_EQ(error.count(), 2);
    EXPECT_FALSE(bridge.property("hasError").toBool());
    EXPECT_TRUE(bridge.property("errorMessage").toMap().isEmpty());
}

}  // namespace
}  // namespace nadrel::testing

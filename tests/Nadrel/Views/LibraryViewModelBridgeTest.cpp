#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "Nadrel/Views/Bridge/QtMainExecutor.hpp"
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"
#include "tests/Nadrel/Views/ViewsTestApplication.hpp"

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

}  // namespace
}  // namespace nadrel::testing

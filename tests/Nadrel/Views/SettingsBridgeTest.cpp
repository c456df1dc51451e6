#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "tests/Nadrel/ViewModel/ViewModelServicesTestSupport.hpp"
#include "tests/Nadrel/Views/ViewsTestApplication.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

class SettingsBridgeTest : public ViewModelServicesTest {
protected:
    void SetUp() override { QtApplication::shared(); }
    LibraryViewModelBridge bridge{vm};
};

TEST_F(SettingsBridgeTest, ActiveServerAndADisconnectThatReportsItsEnd) {
    EXPECT_FALSE(bridge.property("activeServer").isValid()) << "no server: null for the sheet";
    connect(/*withClient=*/false);
    const auto shown = bridge.property("activeServer").toMap();
    EXPECT_EQ(shown.value("name").toString(), "Home");
    EXPECT_EQ(shown.value("address").toString().toStdString(), serverIdentity.baseURL);

    QSignalSpy finished(&bridge, &LibraryViewModelBridge::disconnectFinished);
    bridge.disconnectServerAndNotify();
    ASSERT_TRUE(harness.drainUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(bridge.property("activeServer").isValid());
}

}  // namespace
}  // namespace nadrel::testing

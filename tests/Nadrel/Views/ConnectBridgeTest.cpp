#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Views/Bridge/ErrorAlertBridge.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"
#include "tests/Nadrel/Views/ViewsTestApplication.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace nadrel::testing {
namespace {

class ViewModelConnectBridgeTest : public ::testing::Test {
protected:
    ViewModelConnectBridgeTest() { (void)QtApplication::shared(); }
    ViewModelHarness harness;
};

TEST_F(ViewModelConnectBridgeTest, InlineFormConnectsAndThePageStateFollows) {
    FakeCatalogueServer server(viewModelCatalogue(3));
    LibraryViewModelBridge bridge(harness.make());
    QSignalSpy pageState(&bridge, &LibraryViewModelBridge::pageStateChanged);
    EXPECT_EQ(bridge.pageState(), "loadingPlaceholder");
    ASSERT_TRUE(harness.runToEnd([&](auto done) { harness.viewModel->bootstrap(done); }));
    EXPECT_EQ(bridge.pageState(), "notConnected");

    std::unique_ptr<ConnectionFormBridge> form(bridge.makeConnectionForm(false));
    EXPECT_FALSE(form->canCancel());
    EXPECT_FALSE(form->editsServer());
    form->loadHeaders();
    EXPECT_TRUE(form->headerText().isEmpty());
    form->setBaseURL(QString::fromStdString(server.origin()));
    form->setUsername("ann");
    form->setPassword("sesame");
    form->setHeaderText("X-Api-Key: dummy");
    QSignalSpy closed(form.get(), &ConnectionFormBridge::closeRequested);
    form->submit();
    EXPECT_TRUE(form->isWorking());
    ASSERT_TRUE(harness.drainUntil([&] { return !form->isWorking(); }));
    EXPECT_TRUE(form->error().isEmpty()) << form->error().toStdString();
    EXPECT_EQ(closed.count(), 0) << "the inline form cannot be left";
    EXPECT_EQ(bridge.pageState(), "content");
    EXPECT_GE(pageState.count(), 2);

    // The sheet then edits the active server and starts from its saved headers.
    std::unique_ptr<ConnectionFormBridge> sheet(bridge.makeConnectionForm(true));
    EXPECT_TRUE(sheet->editsServer());
    EXPECT_TRUE(sheet->canCancel());
    EXPECT_EQ(sheet->username(), "ann");
    EXPECT_TRUE(sheet->password().isEmpty());
    EXPECT_FALSE(sheet->canConnect());
    sheet->loadHeaders();
    ASSERT_TRUE(harness.drainUntil([&] { return !sheet->headerText().isEmpty(); }));
    EXPECT_EQ(sheet->headerText(), "X-Api-Key: dummy");
}

TEST_F(ViewModelConnectBridgeTest, FailedConnectKeepsTheFieldsAndTheStateAndTheAlertClears) {
    FakeCatalogueServer server(viewModelCatalogue(1));
    LibraryViewModelBridge bridge(harness.make());
    ASSERT_TRUE(harness.runToEnd([&](auto done) { harness.viewModel->bootstrap(done); }));
    std::unique_ptr<ConnectionFormBridge> form(bridge.makeConnectionForm(false));
    form->setBaseURL(QString::fromStdString(server.origin()));
    form->setUsername("ann");
    form->setPassword("wrong");
    form->submit();
    ASSERT_TRUE(harness.drainUntil([&] { return !form->isWorking(); }));
    EXPECT_FALSE(form->error().isEmpty());
    EXPECT_EQ(form->password(), "wrong");
    EXPECT_EQ(bridge.pageState(), "notConnected");
    EXPECT_FALSE(harness.viewModel->activeServer());

    NadrelLocalizationState localization({"en-US"});
    std::unique_ptr<ErrorAlertBridge> alert(ErrorAlertBridge::forViewModel(bridge, localization));
    EXPECT_FALSE(alert->shown());
    bridge.manualRefresh();
    ASSERT_TRUE(harness.drainUntil([&] { return alert->shown(); }));
    EXPECT_FALSE(alert->title().isEmpty());
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().front().toMap().value("label").toString(), "OK");
    alert->press("ok");
    EXPECT_FALSE(alert->shown());
    EXPECT_FALSE(bridge.hasError());
}

}  // namespace
}  // namespace nadrel::testing

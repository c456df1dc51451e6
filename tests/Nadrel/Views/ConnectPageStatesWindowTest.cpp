#include "Nadrel/Views/Bridge/ConnectionFormBridge.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include <QAccessible>
#include <QTest>

namespace nadrel {
namespace {

class ConnectPageStatesWindowTest : public testing::WindowTest {
protected:
    void TearDown() override {
        window_ = nullptr;
        WindowTest::TearDown();
        form_.reset();
    }

    QQuickWindow* open(const QString& pageState, int width = 1000) {
        form_ = std::make_unique<ConnectionFormBridge>(ConnectionFormBridge::Actions{}, std::nullopt, false);
        window_ = loadWindowFromText(R"(
import QtQuick
import Nadrel.Views
Window {
    id: root
    required property ConnectionFormBridge form
    property string pageState: ""
    property string syncState: "Last sync failed"
    property int syncNowPresses: 0
    color: Theme.backdrop
    LibraryStateView {
        objectName: "states"
        x: 28; y: 20
        width: root.width - 56
        pageState: root.pageState
        syncState: root.syncState
        connectionForm: root.form
        onSyncNowRequested: root.syncNowPresses += 1
    }
}
)",
                                     {{QStringLiteral("form"), QVariant::fromValue(form_.get())},
                                      {QStringLiteral("pageState"), pageState},
                                      {QStringLiteral("width"), width},
                                      {QStringLiteral("height"), 820}});
        return window_;
    }

    QQuickItem* item(const char* name) { return find<QQuickItem>(window_, name); }

    std::unique_ptr<ConnectionFormBridge> form_;
    QQuickWindow* window_ = nullptr;
};

TEST_F(ConnectPageStatesWindowTest, LoadingPlaceholderShowsTwelveCardsInColumnsOfTheWidth) {
    ASSERT_NE(open(QStringLiteral("loadingPlaceholder"), 700), nullptr);
    auto* cards = find<QObject>(window_, "skeletonCards");
    ASSERT_NE(cards, nullptr);
    auto* placeholder = item("libraryLoadingPlaceholder");
    auto* accessible = QAccessible::queryAccessibleInterface(placeholder);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Loading your library…"));
    struct Row {
        const char* name;
        int width;
        int columns;
    };
    // The view is the window less 56 points; columns are 184 to 226 wide, 22 apart.
    for (const Row& row : {Row{"narrow", 700, 3}, Row{"wide", 1280, 6}}) {
        SCOPED_TRACE(row.name);
        window_->setWidth(row.width);
        EXPECT_TRUE(testing::waitUntil([&] { return item("skeletonGrid")->property("columns").toInt() == row.columns; }));
        EXPECT_EQ(cards->property("count").toInt(), 12);
        const auto cardWidth = placeholder->property("cardWidth").toDouble();
        EXPECT_GE(cardWidth, 184);
        EXPECT_LE(cardWidth, 226);
        screenshot(window_, std::string("loading-") + row.name);
    }
}

TEST_F(ConnectPageStatesWindowTest, OfflineFollowsTheSyncStateAndEachSyncNowPressCounts) {
    ASSERT_NE(open(QStringLiteral("offline")), nullptr);
    ASSERT_NE(item("offlineState"), nullptr);
    EXPECT_EQ(item("contentUnavailableTitle")->property("text").toString(),
              QStringLiteral("Can’t connect to the server"));
    EXPECT_EQ(item("contentUnavailableSymbol")->property("symbol").toString(), QStringLiteral("wifi.exclamationmark"));
    window_->setProperty("syncState", QStringLiteral("Retrying in 30 s"));
    EXPECT_EQ(item("offlineState")->findChildren<QQuickItem*>().size() > 0, true);
    bool sawState = false;
    for (auto* text : item("offlineState")->findChildren<QQuickItem*>()) {
        if (text->property("text").toString() == QStringLiteral("Retrying in 30 s")) sawState = true;
    }
    EXPECT_TRUE(sawState);
    auto* button = item("syncNowButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("title").toString(), QStringLiteral("Sync Now"));
    const auto point = button->mapToScene({10, 10}).toPoint();
    QTest::mouseClick(window_, Qt::LeftButton, {}, point);
    QTest::mouseClick(window_, Qt::LeftButton, {}, point);
    EXPECT_EQ(window_->property("syncNowPresses").toInt(), 2);
    screenshot(window_, "offline");
}

TEST_F(ConnectPageStatesWindowTest, EmptyLibraryAndNotConnectedStates) {
    ASSERT_NE(open(QStringLiteral("emptyLibrary")), nullptr);
    EXPECT_EQ(item("contentUnavailableTitle")->property("text").toString(),
              QStringLiteral("Your local library is empty"));
    EXPECT_EQ(item("notConnectedState"), nullptr);
    screenshot(window_, "empty-library");

    window_->setProperty("pageState", QStringLiteral("notConnected"));
    ASSERT_NE(item("notConnectedState"), nullptr);
    EXPECT_EQ(item("notConnectedTitle")->property("text").toString(), QStringLiteral("Connect Navidrome"));
    EXPECT_FALSE(item("connectionCancel")->isVisible());
    EXPECT_TRUE(item("connectionHeaders")->property("text").toString().isEmpty());
    screenshot(window_, "not-connected");
}

}  // namespace
}  // namespace nadrel

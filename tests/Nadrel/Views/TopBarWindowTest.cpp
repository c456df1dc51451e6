/*
 * Shows the QML TopBar in a real window and checks it through its object names. The real
 * MainWindowController and TopBarBridge sit behind it, while a fake library supplies counts and
 * sync state. Data goes one way: a test changes the fake's fields, calls refresh() on the bridge
 * and reads the texts and visibility that result. Clicks and keys go the other way and show up in
 * the controller or in the fake's recorded statuses. A test has to call open() first, because the
 * controller and the bridge do not exist before it.
 */
#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Sync/LibrarySyncCancellation.hpp"
#include "Nadrel/Views/Bridge/TopBarBridge.hpp"
#include "Nadrel/Views/Shell/MainWindowController.hpp"
#include "Platform/Settings/Settings.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include <QTest>

namespace nadrel {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

/// Stands in for the view model's counts and sync state.
class TopBarFakeLibrary final : public TopBarPort {
public:
    std::int64_t artistCount() const override { return artists; }
    std::int64_t albumCount() const override { return albums; }
    bool isSyncing() const override { return syncing; }
    LibrarySyncCancellation* syncCancellation() override { return cancellation; }
    // Keeps repeats and their order, so a test can compare the whole list and notice a status that
    // was sent twice or not at all.
    void publishStatus(const std::string& text) override { statuses.push_back(text); }

    std::int64_t artists = 0;
    std::int64_t albums = 0;
    bool syncing = false;
    // Not owned. Null stands for a sync that offers nothing to cancel through.
    LibrarySyncCancellation* cancellation = nullptr;
    std::vector<std::string> statuses;
};

/// The view model publishes what the user asked for.
using TopBarWindowModel = testing::ControllerEchoWindowModel;

// Holds the objects behind the window. Their lifetimes matter: the window's root has properties
// that point at controller_ and bridge_, and both of those were built on members of this fixture.
class TopBarViewWindowTest : public testing::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // gtest builds a new fixture for each test, so every test starts with an empty in-memory
        // store. It must be in place before open() creates the controller.
        setDefaultSettings(settings_);
    }
    void TearDown() override {
        // The model's pointer is cleared first, so it does not dangle once controller_ is reset
        // below.
        model_.controller = nullptr;
        // The base class drops the QML engine here, and with it the window. Only then can the
        // bridge and the controller go, because bindings in the window refer to both.
        WindowTest::TearDown();
        bridge_.reset();
        controller_.reset();
        // Leaves a new empty store as the default, so nothing saved by this test reaches the next
        // one.
        setDefaultSettings(std::make_shared<MemorySettings>());
    }

    // Gives null, with the failure already recorded, when the QML does not load. Callers therefore
    // assert on the result before using it.
    QQuickWindow* open() {
        controller_ = std::make_unique<MainWindowController>(
            model_, MainWindowPresenter::Services{{}, {}, &localization(), [] { return std::vector<std::string>{"en-US"}; },
                                                  nullptr});
        // The controller takes the model in its constructor, so the link back can only be made
        // once the controller exists.
        model_.controller = controller_.get();
        bridge_ = std::make_unique<TopBarBridge>(library_, localization());
        // Both properties of the root are required, so they are passed as initial properties;
        // without them the root object could not be created.
        return loadWindowFromText(R"(
import QtQuick
import Nadrel.Views
Window {
    id: root
    required property MainWindowController shell
    required property TopBarBridge status
    width: 1180; height: 60; color: Theme.backdrop
    TopBar { anchors.fill: parent; anchors.margins: 12; shell: root.shell; status: root.status }
}
)",
                                  {{QStringLiteral("shell"), QVariant::fromValue(controller_.get())},
                                   {QStringLiteral("status"), QVariant::fromValue(bridge_.get())}});
    }
    // A missing object gives "<missing name>" instead of a crash, so the failed comparison prints
    // which name was not found.
    QString text(QQuickWindow* window, const char* name, const char* property = "text") {
        auto* object = findObject(window, QLatin1String(name));
        return object ? object->property(property).toString() : QStringLiteral("<missing %1>").arg(name);
    }
    // A missing item and a hidden one both give false. An item also counts as hidden when one of
    // its parents is.
    bool shown(QQuickWindow* window, const char* name) {
        auto* item = find<QQuickItem>(window, name);
        return item != nullptr && item->isVisible();
    }
    // The assertions leave only this helper when they fail; the calling test goes on with its next
    // line.
    void click(QQuickWindow* window, const char* name) {
        auto* item = find<QQuickItem>(window, name);
        ASSERT_NE(item, nullptr) << name;
        // Rows place what just appeared with the next frame.
        ASSERT_TRUE(testing::waitForFrame(window));
        QTest::mouseClick(window, Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    std::shared_ptr<MemorySettings> settings_ = std::make_shared<MemorySettings>();
    TopBarFakeLibrary library_;
    TopBarWindowModel model_;
    std::unique_ptr<MainWindowController> controller_;
    std::unique_ptr<TopBarBridge> bridge_;
};

TEST_F(TopBarViewWindowTest, CountsFollowThePluralRuleOfTheLanguage) {
    auto* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(text(window, "topBarArtists"), QStringLiteral("0 artists"));
    EXPECT_EQ(text(window, "topBarSeparator"), QStringLiteral("·"));
    EXPECT_EQ(text(window, "topBarAlbums"), QStringLiteral("0 albums"));
    library_.artists = 1;
    library_.albums = 1;
    // Changing the fake alone sends no signal. The bridge reads the counts again only when it is
    // told to.
    bridge_->refresh();
    EXPECT_EQ(text(window, "topBarArtists"), QStringLiteral("1 artist"));
    EXPECT_EQ(text(window, "topBarAlbums"), QStringLiteral("1 album"));
    screenshot(window, "counts");
    // There is no refresh() after this switch, so the new text must come from the language change
    // itself. The checks avoid the exact translation: the text has to differ from the English one
    // and still contain the digit 1.
    localization().setLanguage(NadrelLanguage::simplifiedChinese);
    EXPECT_EQ(text(window, "topBarSeparator"), QStringLiteral("·"));
    EXPECT_NE(text(window, "topBarArtists"), QStringLiteral("1 artist"));
    EXPECT_TRUE(text(window, "topBarArtists").contains(QLatin1Char('1')));
}

TEST_F(TopBarViewWindowTest, TabsUnderlineMovesToTheSelectedTab) {
    auto* window = open();
    ASSERT_NE(window, nullptr);
    auto* underline = find<QQuickItem>(window, "tabUnderline");
    ASSERT_NE(underline, nullptr);
    EXPECT_EQ(underline->width(), 28);
    EXPECT_EQ(underline->height(), 2);
    EXPECT_EQ(find<QQuickItem>(window, "tabTitle0")->property("font").value<QFont>().pixelSize(), 18);
    // Positions are compared in scene coordinates, because the tabs and the underline need not
    // share a parent.
    const auto centreOf = [&](const char* name) {
        auto* item = find<QQuickItem>(window, name);
        return item->mapToScene(QPointF(item->width() / 2, 0)).x();
    };
    // 14 is half the width of 28 checked above, so the two numbers have to change together.
    const auto underlineCentre = [&] { return underline->mapToScene(QPointF(14, 0)).x(); };
    EXPECT_NEAR(underlineCentre(), centreOf("tab0"), 0.5);
    // The controller changes its tab within the click, but the underline is animated, so its
    // position is polled afterwards.
    click(window, "tab2");
    EXPECT_EQ(controller_->selectedTab(), 2);
    // Moving: part way after a frame, at the tab within the 0.16 s animation.
    ASSERT_TRUE(waitUntil([&] { return std::abs(underlineCentre() - centreOf("tab2")) < 0.5; }, 1000ms));
    screenshot(window, "artists-tab");
}

TEST_F(TopBarViewWindowTest, CancelStopsTheSyncAlsoWithoutACancellationObject) {
    auto* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(shown(window, "syncControls"));
    library_.syncing = true;
    bridge_->refresh();
    EXPECT_TRUE(shown(window, "syncControls"));
    EXPECT_EQ(text(window, "cancelSyncButton"), QStringLiteral("Cancel"));
    // The first click happens while the cancellation pointer is still null, so the status text is
    // its only effect. The second click has an object to cancel and publishes the same text again,
    // which gives two equal entries.
    click(window, "cancelSyncButton");
    LibrarySyncCancellation cancellation;
    library_.cancellation = &cancellation;
    click(window, "cancelSyncButton");
    EXPECT_TRUE(cancellation.cancelled());
    EXPECT_EQ(library_.statuses, (std::vector<std::string>{"Stopping sync\u2026", "Stopping sync\u2026"}));
}

TEST_F(TopBarViewWindowTest, SearchFieldClearButtonAndSettingsButton) {
    auto* window = open();
    ASSERT_NE(window, nullptr);
    auto* box = find<QQuickItem>(window, "searchBox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->width(), 250);
    EXPECT_EQ(box->height(), 32);
    EXPECT_FALSE(shown(window, "searchClearButton"));
    EXPECT_TRUE(shown(window, "searchPlaceholder"));
    // Key events go to the item with active focus, so without this line the typed letters would
    // not reach the field.
    find<QQuickItem>(window, "searchField")->forceActiveFocus();
    // No Shift modifier is sent, so the keys A and B arrive as "ab".
    QTest::keyClick(window, Qt::Key_A, {}, 0);
    QTest::keyClick(window, Qt::Key_B, {}, 0);
    EXPECT_EQ(controller_->searchText(), QStringLiteral("ab"));
    EXPECT_TRUE(shown(window, "searchClearButton"));
    screenshot(window, "search");
    click(window, "searchClearButton");
    EXPECT_TRUE(controller_->searchText().isEmpty());
    EXPECT_FALSE(shown(window, "searchClearButton"));
    // The label is read from the "help" property, not from "text".
    EXPECT_EQ(text(window, "settingsButton", "help"), QStringLiteral("Appearance"));
    click(window, "settingsButton");
    EXPECT_TRUE(controller_->property("isShowingSettings").toBool());
}

}  // namespace
}  // namespace nadrel

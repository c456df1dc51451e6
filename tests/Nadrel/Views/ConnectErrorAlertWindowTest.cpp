#include "Nadrel/Views/Bridge/ErrorAlertBridge.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include <QTest>

namespace nadrel {
namespace {

class ConnectErrorAlertWindowTest : public testing::WindowTest {
protected:
    void TearDown() override {
        window_ = nullptr;
        WindowTest::TearDown();
        alert_.reset();
    }

    QQuickWindow* open() {
        alert_ = std::make_unique<ErrorAlertBridge>(ErrorAlertBridge::Actions{
            [this] {
                calls_.emplace_back("allowMobileData");
                setError(false, sorvan::SVStreamNetworkContext::cellular, false);
            },
            [this] {
                calls_.emplace_back("dismiss");
                setError(false, sorvan::SVStreamNetworkContext::desktop, false);
            }});
        window_ = loadWindowFromText(R"(
import QtQuick
import Nadrel.Views
Window {
    id: root
    required property ErrorAlertBridge alert
    width: 640; height: 480
    color: Theme.backdrop
    ErrorAlert { anchors.fill: parent; alert: root.alert }
}
)",
                                     {{QStringLiteral("alert"), QVariant::fromValue(alert_.get())}});
        return window_;
    }

    void setError(bool present, sorvan::SVStreamNetworkContext context, bool blocked) {
        ErrorAlertBridge::State state;
        if (present) {
            state.error = NadrelUserFacingError("Playback Failed", "Mobile data playback is off.",
                                                std::string("Allow it in Settings."), "E42");
        }
        state.networkContext = context;
        state.cellularPlaybackBlocked = blocked;
        alert_->setState(std::move(state));
    }

    QQuickItem* item(const char* name) { return find<QQuickItem>(window_, name); }
    void click(const char* name) {
        auto* target = item(name);
        ASSERT_NE(target, nullptr) << name;
        QTest::mouseClick(window_, Qt::LeftButton, {}, target->mapToScene({10, 10}).toPoint());
    }

    std::unique_ptr<ErrorAlertBridge> alert_;
    QQuickWindow* window_ = nullptr;
    std::vector<std::string> calls_;
};

TEST_F(ConnectErrorAlertWindowTest, ButtonsFollowNetworkAndBlockedFlag) {
    ASSERT_NE(open(), nullptr);
    EXPECT_FALSE(item("errorAlert")->isVisible());

    struct Row {
        const char* name;
        sorvan::SVStreamNetworkContext context;
        bool blocked;
        bool allowShown;
    };
    for (const Row& row : {Row{"desktop", sorvan::SVStreamNetworkContext::desktop, true, false},
                           Row{"cellular not blocked", sorvan::SVStreamNetworkContext::cellular, false, false},
                           Row{"cellular blocked", sorvan::SVStreamNetworkContext::cellular, true, true}}) {
        SCOPED_TRACE(row.name);
        setError(true, row.context, row.blocked);
        EXPECT_TRUE(item("errorAlert")->isVisible());
        EXPECT_EQ(item("errorAlertTitle")->property("text").toString(), QStringLiteral("Playback Failed"));
        EXPECT_EQ(item("errorAlertMessage")->property("text").toString(),
                  QStringLiteral("Mobile data playback is off."));
        EXPECT_EQ(item("errorAlertButton_allowMobileData") != nullptr, row.allowShown);
        ASSERT_NE(item("errorAlertButton_ok"), nullptr);
        EXPECT_EQ(item("errorAlertButton_ok")->property("title").toString(), QStringLiteral("OK"));
    }
    const auto image = screenshot(window_, "cellular-blocked");
    EXPECT_EQ(item("errorAlertButton_allowMobileData")->property("title").toString(),
              QStringLiteral("Allow Mobile Data"));
    // The recovery suggestion is never shown.
    for (auto* child : item("errorAlert")->findChildren<QQuickItem*>()) {
        EXPECT_NE(child->property("text").toString(), QStringLiteral("Allow it in Settings."));
    }

    click("errorAlertButton_allowMobileData");
    EXPECT_EQ(calls_, std::vector<std::string>{"allowMobileData"});
    EXPECT_FALSE(item("errorAlert")->isVisible());

    setError(true, sorvan::SVStreamNetworkContext::desktop, false);
    click("errorAlertButton_ok");
    EXPECT_EQ(calls_, (std::vector<std::string>{"allowMobileData", "dismiss"}));
    EXPECT_FALSE(item("errorAlert")->isVisible());
}

}  // namespace
}  // namespace nadrel

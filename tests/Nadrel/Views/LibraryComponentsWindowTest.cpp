#include "Platform/Settings/Settings.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include <QTest>

namespace nadrel {
namespace {

using testing::waitUntil;

class LibraryComponentsViewWindowTest : public testing::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        setDefaultSettings(settings_);
    }
    void TearDown() override {
        WindowTest::TearDown();
        setDefaultSettings(std::make_shared<MemorySettings>());
    }

    std::shared_ptr<MemorySettings> settings_ = std::make_shared<MemorySettings>();
};

TEST_F(LibraryComponentsViewWindowTest, ThumbnailToggleReadsAnyOtherValueAsLargeAndStoresTheOtherSize) {
    settings_->set("nadrel.album-thumbnail-size.v1", std::string("medium"));
    auto* window = loadWindowFromText(R"(
import QtQuick
import Nadrel.Views
Window {
    width: 120; height: 60; color: Theme.backdrop
    AlbumThumbnailToggle { x: 40; y: 15 }
}
)");
    ASSERT_NE(window, nullptr);
    auto* toggle = find<QQuickItem>(window, "albumThumbnailToggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->property("symbol").toString(), QStringLiteral("square.grid.3x3"));
    EXPECT_EQ(toggle->property("help").toString(), QStringLiteral("Use small covers"));
    screenshot(window, "large");
    const auto centre = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, {}, centre);
    EXPECT_EQ(settings_->stringValue("nadrel.album-thumbnail-size.v1"), std::optional<std::string>("small"));
    EXPECT_EQ(toggle->property("symbol").toString(), QStringLiteral("square.grid.2x2"));
    EXPECT_EQ(toggle->property("help").toString(), QStringLiteral("Use large covers"));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre);
    EXPECT_EQ(settings_->stringValue("nadrel.album-thumbnail-size.v1"), std::optional<std::string>("large"));
}

}  // namespace
}  // namespace nadrel

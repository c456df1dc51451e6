#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include <QQuickItem>

namespace nadrel {
namespace {

using testing::waitUntil;

// A results list ending in the next-page row; each load is finished by the
// test, adding as many rows as it says.
const QByteArray kNextPageRowWindow = R"(
import QtQuick
import QtQuick.Window
import Nadrel.Views

Window {
    width: 400
    height: 400
    visible: true
    color: Theme.backdrop

    Flickable {
        id: scroller

        objectName: "nextPageScroller"
        anchors.fill: parent
        contentHeight: column.height
        property int rows: 2
        property int loads: 0
        property var pending: null

        function finishLoad(added) {
            rows += added;
            const done = pending;
            pending = null;
            if (done)
                done();
        }

        Column {
            id: column

            width: scroller.width

            Repeater {
                model: scroller.rows
                delegate: Rectangle { width: 400; height: 40; color: "gray" }
            }
            SearchNextPageRow {
                objectName: "nextPageRow"
                width: 400
                itemCount: scroller.rows
                load: done => { scroller.loads += 1; scroller.pending = done; }
            }
        }
    }
}
)";

class NextPageRowPagesWindowTest : public testing::WindowTest {
protected:
    QObject* open() {
        window_ = loadWindowFromText(kNextPageRowWindow);
        return window_ ? find(window_, "nextPageScroller") : nullptr;
    }
    static int loads(QObject* scroller) { return scroller->property("loads").toInt(); }
    static void finish(QObject* scroller, int added) {
        QMetaObject::invokeMethod(scroller, "finishLoad", Q_ARG(QVariant, added));
    }
    /// Scrolls and waits until the scroll is drawn: the row has measured
    /// its visibility again by then.
    void scrollTo(QObject* scroller, qreal y) {
        scroller->setProperty("contentY", y);
        ASSERT_TRUE(testing::waitForFrame(window_));
    }
    bool loading() { return find(window_, "nextPageRow")->property("isLoading").toBool(); }
    QQuickWindow* window_ = nullptr;
};

TEST_F(NextPageRowPagesWindowTest, ARowLeftOnScreenByAGrowingPageLoadsAgainUntilNothingComes) {
    auto* scroller = open();
    ASSERT_NE(scroller, nullptr);
    ASSERT_TRUE(waitUntil([&] { return loads(scroller) == 1; }));
    // Two short pages leave the row on screen: each starts the next load.
    finish(scroller, 2);
    ASSERT_TRUE(waitUntil([&] { return loads(scroller) == 2; }));
    finish(scroller, 2);
    ASSERT_TRUE(waitUntil([&] { return loads(scroller) == 3; }));
    // A page that adds nothing ends it; the row does not spin on.
    finish(scroller, 0);
    // The end is told after the next frame; a new load would start then.
    ASSERT_TRUE(waitUntil([&] { return !loading(); }));
    testing::processEventsToProveAbsence(std::chrono::milliseconds(100));
    EXPECT_EQ(loads(scroller), 3);
    EXPECT_FALSE(loading());
}

TEST_F(NextPageRowPagesWindowTest, ScrollingInAndOutDuringALoadStartsOnlyOne) {
    auto* scroller = open();
    ASSERT_NE(scroller, nullptr);
    ASSERT_TRUE(waitUntil([&] { return loads(scroller) == 1; }));
    // A long page pushes the row off screen.
    finish(scroller, 30);
    ASSERT_TRUE(waitUntil([&] { return !loading(); }));
    testing::processEventsToProveAbsence(std::chrono::milliseconds(50));
    EXPECT_EQ(loads(scroller), 1);
    const qreal bottom = 32 * 40 + 54 - 400;
    scrollTo(scroller, bottom);
    ASSERT_TRUE(waitUntil([&] { return loads(scroller) == 2; }));
    for (int pass = 0; pass < 2; ++pass) {
        scrollTo(scroller, 0);
        scrollTo(scroller, bottom);
    }
    EXPECT_EQ(loads(scroller), 2);
    screenshot(window_, "loading");
}

}  // namespace
}  // namespace nadrel

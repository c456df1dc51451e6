#include "Nadrel/Views/Bridge/PlaybackKeyboardShortcuts.hpp"
#include "tests/Nadrel/Views/ViewsTestApplication.hpp"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

// The desktop libraries under Qt keep a few one-time allocations to the end
// of the process (the session bus connection, font and platform caches); the
// sanitizer's stacks end inside those libraries, which are built without
// frame pointers, so only the libraries can be named.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libQt6Gui.so\n"; }

namespace nadrel {
namespace {

using testing::QtApplication;

constexpr const char* kWindow = R"(
import QtQuick
Window {
    width: 320; height: 240; visible: true
    Column {
        TextInput { objectName: "field"; width: 200; height: 20 }
        TextEdit { objectName: "editable"; width: 200; height: 20 }
        TextEdit { objectName: "readOnly"; width: 200; height: 20; text: "lyrics"
                   readOnly: true; selectByMouse: false; selectByKeyboard: false }
        TextEdit { objectName: "selectable"; width: 200; height: 20; text: "notes"
                   readOnly: true; selectByMouse: true }
        Item { objectName: "plain"; width: 200; height: 20; activeFocusOnTab: true }
    }
}
)";

class PlaybackKeyboardShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QtApplication::shared();
        engine_ = std::make_unique<QQmlApplicationEngine>();
        engine_->loadData(kWindow);
        ASSERT_FALSE(engine_->rootObjects().isEmpty());
        window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
        ASSERT_NE(window_, nullptr);
        window_->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    }

    QQuickItem* focusOn(const char* name) {
        auto* item = window_->findChild<QQuickItem*>(name);
        EXPECT_NE(item, nullptr) << name;
        if (item == nullptr) return nullptr;
        item->forceActiveFocus();
        EXPECT_TRUE(item->hasActiveFocus()) << name;
        return item;
    }

    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
};

TEST_F(PlaybackKeyboardShortcutsTest, SpaceTogglesOutsideTextInputOnly) {
    int toggles = 0;
    auto shortcuts = std::make_unique<PlaybackKeyboardShortcuts>([&] { ++toggles; });
    struct Row {
        const char* focus;
        Qt::KeyboardModifiers modifiers;
        bool toggles;
    };
    const Row rows[] = {
        {"plain", Qt::NoModifier, true},
        {"readOnly", Qt::NoModifier, true},
        {"field", Qt::NoModifier, false},
        {"editable", Qt::NoModifier, false},
        {"selectable", Qt::NoModifier, false},
        {"plain", Qt::ShiftModifier, false},
        {"plain", Qt::AltModifier, false},
        {"plain", Qt::ControlModifier, false},
        {"plain", Qt::MetaModifier, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.focus) + " modifiers=" + std::to_string(row.modifiers.toInt()));
        focusOn(row.focus);
        const int before = toggles;
        QTest::keyClick(window_, Qt::Key_Space, row.modifiers);
        EXPECT_EQ(toggles - before, row.toggles ? 1 : 0);
    }
    // The field got its plain space as typed text: the press went on.
    EXPECT_EQ(window_->findChild<QQuickItem*>("field")->property("text").toString(), QStringLiteral(" "));

    // Gone from the tree: space no longer toggles.
    shortcuts.reset();
    focusOn("plain");
    QTest::keyClick(window_, Qt::Key_Space);
    EXPECT_EQ(toggles, 2);
}

TEST_F(PlaybackKeyboardShortcutsTest, OnlyExactlyOneSpacePressFires) {
    focusOn("plain");
    struct Row {
        const char* name;
        QString text;
        bool fires;
    };
    const Row rows[] = {
        {"one space", QStringLiteral(" "), true},
        {"two spaces", QStringLiteral("  "), false},
        {"dead key, no text", QString(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, row.text);
        EXPECT_EQ(PlaybackKeyboardShortcuts::mayFire(event, QGuiApplication::focusObject()), row.fires);
    }
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_FALSE(PlaybackKeyboardShortcuts::mayFire(letter, nullptr));
    QKeyEvent keypad(QEvent::KeyPress, Qt::Key_Space, Qt::KeypadModifier, QStringLiteral(" "));
    EXPECT_FALSE(PlaybackKeyboardShortcuts::mayFire(keypad, nullptr));
}

}  // namespace
}  // namespace nadrel

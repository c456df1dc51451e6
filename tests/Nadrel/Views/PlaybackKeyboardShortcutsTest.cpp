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

    /// Presses and releases space in the window as the window system
    /// reports it, with its own modifier state (`native`: X11 state bits).
    void pressSpace(Qt::KeyboardModifiers modifiers, quint32 native) {
        constexpr quint32 kSpaceScanCode = 65;
        constexpr quint32 kSpaceKeySym = 0x20;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, modifiers, kSpaceScanCode, kSpaceKeySym, native,
                        QStringLiteral(" "));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, modifiers, kSpaceScanCode, kSpaceKeySym, native,
                          QStringLiteral(" "));
        QGuiApplication::sendEvent(window_, &press);
        QGuiApplication::sendEvent(window_, &release);
    }

    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
};

TEST_F(PlaybackKeyboardShortcutsTest, SpaceTogglesOutsideTextInputOnly) {
    int toggles = 0;
    auto shortcuts = std::make_unique<PlaybackKeyboardShortcuts>([&] { ++toggles; });
    // X11 state bits: Lock is caps lock, Mod2 is usually num lock.
    constexpr quint32 kCapsLock = 1U << 1;
    constexpr quint32 kNumLock = 1U << 4;
    struct Row {
        const char* focus;
        Qt::KeyboardModifiers modifiers;
        quint32 native;
        bool toggles;
    };
    const Row rows[] = {
        {"plain", Qt::NoModifier, 0, true},
        {"readOnly", Qt::NoModifier, 0, true},
        {"field", Qt::NoModifier, 0, false},
        {"editable", Qt::NoModifier, 0, false},
        {"selectable", Qt::NoModifier, 0, false},
        {"plain", Qt::ShiftModifier, 0, false},
        {"plain", Qt::AltModifier, 0, false},
        {"plain", Qt::ControlModifier, 0, false},
        {"plain", Qt::MetaModifier, 0, false},
        {"plain", Qt::NoModifier, kCapsLock, false},
        {"plain", Qt::NoModifier, kNumLock, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.focus) + " modifiers=" + std::to_string(row.modifiers.toInt()) +
                     " native=" + std::to_string(row.native));
        focusOn(row.focus);
        const int before = toggles;
        pressSpace(row.modifiers, row.native);
        EXPECT_EQ(toggles - before, row.toggles ? 1 : 0);
    }
    // The field got its plain space as typed text: the press went on.
    EXPECT_EQ(window_->findChild<QQuickItem*>("field")->property("text").toString(), QStringLiteral(" "));

    // Gone from the tree: space no longer toggles.
    shortcuts.reset();
    focusOn("plain");
    QTest::keyClick(window_, Qt::Key_Space);
    EXPECT_EQ(toggles, 3);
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

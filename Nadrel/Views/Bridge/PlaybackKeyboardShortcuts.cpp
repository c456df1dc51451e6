#include "Nadrel/Views/Bridge/PlaybackKeyboardShortcuts.hpp"

#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QVariant>

namespace nadrel {

namespace {

/// The lock modifier (caps lock) in the window system's own modifier state:
/// bit 1 of the X11 core state and of xkb's modifier mask. Qt folds it out
/// of QKeyEvent::modifiers(), so it is read from the native modifiers.
constexpr quint32 kNativeLockMask = 1U << 1;

/// Whether the focused object takes typed text: any single-line text field
/// does; a multi-line text view does when it is editable or selectable;
/// anything else when it accepts input-method text.
bool takesText(const QObject* focus) {
    if (focus->inherits("QQuickTextInput")) return true;
    if (focus->inherits("QQuickTextEdit")) {
        return !focus->property("readOnly").toBool() || focus->property("selectByMouse").toBool() ||
               focus->property("selectByKeyboard").toBool();
    }
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(const_cast<QObject*>(focus), &query);
    return query.value(Qt::ImEnabled).toBool();
}

}  // namespace

PlaybackKeyboardShortcuts::PlaybackKeyboardShortcuts(std::function<void()> togglePlayback, QObject* parent)
    : QObject(parent), togglePlayback_(std::move(togglePlayback)) {
    if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
}

PlaybackKeyboardShortcuts::~PlaybackKeyboardShortcuts() {
    if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool PlaybackKeyboardShortcuts::mayFire(const QKeyEvent& event, const QObject* focus) {
    // Exactly one space: a dead key gives no text, a repeat may give more.
    if (event.key() != Qt::Key_Space || event.text() != QStringLiteral(" ")) return false;
    constexpr auto held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier |
                          Qt::KeypadModifier | Qt::GroupSwitchModifier;
    if (event.modifiers() & held) return false;
    // With caps lock on the space is left to the application.
    if (event.nativeModifiers() & kNativeLockMask) return false;
    return focus == nullptr || !takesText(focus);
}

bool PlaybackKeyboardShortcuts::eventFilter(QObject* watched, QEvent* event) {
    // A key press reaches the window first and then its items; deciding at
    // the window sees each press once.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType()) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (!mayFire(key, QGuiApplication::focusObject())) return false;
    if (togglePlayback_) togglePlayback_();
    return true;
}

}  // namespace nadrel

#pragma once

#include <QObject>

#include <functional>

class QKeyEvent;

namespace nadrel {

/// The space bar toggles play and pause anywhere in the application's
/// windows, except while the user types text. Installed as an application
/// event filter for as long as the object lives; a plain space press
/// outside text input runs the action and is consumed, every other key
/// goes on to the application.
///
/// Qt Quick has no focus widget, so the focused item is asked of
/// QGuiApplication::focusObject(). Main thread only.
class PlaybackKeyboardShortcuts final : public QObject {
public:
    explicit PlaybackKeyboardShortcuts(std::function<void()> togglePlayback, QObject* parent = nullptr);
    ~PlaybackKeyboardShortcuts() override;

    /// Replaces the action (the view's current one).
    void setTogglePlayback(std::function<void()> togglePlayback) { togglePlayback_ = std::move(togglePlayback); }

    /// Whether a key press is a plain space that may toggle playback while
    /// `focus` has the keyboard focus: no modifier held and caps lock off.
    static bool mayFire(const QKeyEvent& event, const QObject* focus);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> togglePlayback_;
};

}  // namespace nadrel

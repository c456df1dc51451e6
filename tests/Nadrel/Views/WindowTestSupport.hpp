#pragma once

// The window test harness: one X server (Xvfb, xcb, software rendering) and
// one QGuiApplication per test program, every Qt warning recorded and
// failing the test that caused it, PNG screenshots saved as artefacts under
// the build folder, and probes for pixels and named objects.
//
// A window test is a file named "<Topic>WindowTest.cpp" in this folder; it
// joins the program NadrelWindowTests by itself. Derive the fixture from
// nadrel::testing::WindowTest, whose TearDown fails on any warning.

#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Presenters/MainWindowModelPort.hpp"
#include "Nadrel/Views/Shell/MainWindowController.hpp"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nadrel::testing {

/// The program's X server and application, made on first use. DISPLAY is
/// replaced by the server's own, so the tests never draw on a desktop.
class WindowTestApplication {
public:
    static WindowTestApplication& shared();

    QGuiApplication& application();
    /// The X display the tests draw on, for example ":93".
    std::string display() const;

    /// Warnings and errors Qt wrote since the last call (QML warnings
    /// included), each as "category: text".
    std::vector<std::string> takeMessages();
    /// Messages containing one of these fragments are not recorded (for a
    /// test that provokes a warning on purpose); cleared after each test.
    void expectMessage(std::string fragment);
    void clearExpectedMessages();

    struct State;

private:
    WindowTestApplication();
    State* state_;
};

/// Runs the event loop until `condition` holds or `timeout` passes. Every
/// check of what a layout, sync, timer or request brings waits this way: a
/// loaded machine may take many frames where an idle one takes one.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
/// Runs the event loop until the window has drawn a frame begun after the
/// call, so that what was changed before it is laid out, measured and on
/// screen; false when no frame comes within `timeout`.
bool waitForFrame(QQuickWindow* window, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
/// Runs the event loop for `duration`, only to prove that something does
/// NOT happen in that time (a second load, a log line); never to wait for
/// something that should happen (use waitUntil).
void processEventsToProveAbsence(std::chrono::milliseconds duration);

/// Every visible item named `name` under `root` (none under a hidden one),
/// in visual-tree order.
std::vector<QQuickItem*> visibleItems(QQuickItem* root, const QString& name);
/// The first of them, or null.
QQuickItem* firstVisibleItem(QQuickItem* root, const QString& name);

/// The colour of one pixel of an image, in device pixels.
QColor pixelAt(const QImage& image, int x, int y);
/// Whether two colours differ by at most `tolerance` in each channel.
bool closeColors(const QColor& a, const QColor& b, int tolerance = 2);

/// The fixture of a window test.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// An engine with the views' services installed (symbols, texts).
    QQmlApplicationEngine& engine();
    /// Loads a window from a URL (a view of the module:
    /// "qrc:/Nadrel/Views/ContentView.qml") or QML text, shows it and waits
    /// for its first frame. Fails the test and returns null when it does
    /// not load.
    QQuickWindow* loadWindow(const QUrl& url, const QVariantMap& initialProperties = {});
    QQuickWindow* loadWindowFromText(const QByteArray& qml, const QVariantMap& initialProperties = {});

    /// Waits for the next frame (waitForFrame) and grabs the window.
    QImage grab(QQuickWindow* window);
    /// Grabs the window and saves it as "<suite>.<test>.<name>.png" in the
    /// artefact folder; returns the image.
    QImage screenshot(QQuickWindow* window, const std::string& name);
    static std::string artefactFolder();

    /// The object named `name` in the window: its QObject children, then
    /// the visual tree (delegates made by repeaters and views live there).
    template <typename T = QObject>
    T* find(QQuickWindow* window, const char* name) {
        return qobject_cast<T*>(findObject(window, QLatin1String(name)));
    }
    static QObject* findObject(QQuickWindow* window, QLatin1String name);

    /// The interface-language state the engine translates with (English
    /// system language, the preference read from the test's settings).
    NadrelLocalizationState& localization();

private:
    QQuickWindow* show(QObject* root);
    // The engine reads the language state until it is gone.
    std::unique_ptr<NadrelLocalizationState> localization_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
};

/// A window model that accepts every call and does nothing: for windows
/// whose test is about a view, not the window's start-up or reactions.
class QuietWindowModel : public MainWindowModelPort {
public:
    void bootstrap() override {}
    void refresh(LibraryRefreshTrigger) override {}
    void searchTextChanged() override {}
    void tabPresentationReady() override {}
    void togglePlayPause() override {}
    void setSearchText(const std::string&) override {}
    void selectTab(LibraryTab) override {}
    std::int64_t presentationAlbumCount() const override { return 0; }
    std::int64_t presentationArtistCount() const override { return 0; }
    std::int64_t presentationCatalogRevision() const override { return 0; }
};

/// A quiet view model that publishes the search text and tab the user asked
/// for straight back to the window's controller, as the real one does.
class ControllerEchoWindowModel : public QuietWindowModel {
public:
    void setSearchText(const std::string& text) override {
        if (controller) controller->setSearchText(QString::fromStdString(text));
    }
    void selectTab(LibraryTab tab) override {
        if (controller) controller->setSelectedTab(static_cast<int>(tab));
    }

    MainWindowController* controller = nullptr;
};

}  // namespace nadrel::testing

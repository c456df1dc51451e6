/*
 * Runs the window tests on a private X server and turns unexpected Qt warnings into test failures.
 * WindowTestApplication is created once per program; it starts Xvfb, sets the environment,
 * installs the message handler and then creates the Qt application. WindowTest gives each test its
 * own localization state and QML engine, loads a window, and waits until it has drawn. The message
 * list is shared by all tests, so SetUp empties it and TearDown reports what was added since.
 */
#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Views/Items/ViewServices.hpp"
#include "tests/Platform/Keychain/ChildProcess.hpp"

#include <QElapsedTimer>
#include <QMutex>
#include <QQmlComponent>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

// Refers to the statically linked QML module so that the linker keeps it; otherwise "import
// Nadrel.Views" could not be resolved.
Q_IMPORT_QML_PLUGIN(Nadrel_ViewsPlugin)

// The desktop libraries under Qt keep a few one-time allocations to the end
// of the process (font and platform caches); the sanitizer's stacks end
// inside those libraries, built without frame pointers, so only the
// libraries can be named. GLib's own start-up allocation (made while the
// library loads) shows once the program's real services run in the tests.
extern "C" const char* __lsan_default_suppressions();
// LeakSanitizer finds this function by its exact C name and reads one pattern per line.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libQt6Gui.so\nleak:libfontconfig.so\nleak:libQt6XcbQpa.so\n"
           "leak:libglib-2.0.so\n";
}

namespace nadrel::testing {

struct WindowTestApplication::State {
    std::unique_ptr<ChildProcess> xvfb;
    std::string display;
    std::filesystem::path runtimeFolder;
    // QGuiApplication keeps using argc and argv after its constructor, so they live here beside it
    // and not on the stack.
    int argc = 1;
    char name[32] = "NadrelWindowTests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QGuiApplication> application;
    // Guards messages and expected, because Qt may call the message handler from any thread.
    QMutex mutex;
    std::vector<std::string> messages;
    std::vector<std::string> expected;
};

namespace {

// Qt's message handler is a plain function without a user pointer, so it reaches the state through
// this global.
WindowTestApplication::State* gWindowTestState = nullptr;

// Debug and info messages are dropped. The rest are stored as "category: text", so an expected
// fragment can match the category as well as the text.
void windowTestMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    const std::string line =
        std::string(context.category != nullptr ? context.category : "default") + ": " + text.toStdString();
    if (gWindowTestState == nullptr) return;
    QMutexLocker lock(&gWindowTestState->mutex);
    // Matching happens when a message arrives, so a fragment registered afterwards does not remove
    // one that is already stored.
    for (const auto& fragment : gWindowTestState->expected)
        if (line.find(fragment) != std::string::npos) return;
    gWindowTestState->messages.push_back(line);
}

}  // namespace

WindowTestApplication& WindowTestApplication::shared() {
    static WindowTestApplication application;
    return application;
}

// The order matters: Qt reads the display, the platform and the runtime folder while the
// application is being constructed, so all of them are set before the last line.
WindowTestApplication::WindowTestApplication() : state_(new State) {
    gWindowTestState = state_;
    // Xvfb picks a free display itself and writes its number on the pipe,
    // so test programs running side by side never race for one.
    state_->xvfb = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"},
        ChildProcess::Options{{}, std::nullopt, true});
    // The server writes only the number, so a first line of "99" becomes the display ":99".
    if (state_->xvfb->started() && !state_->xvfb->firstLine().empty()) state_->display = ":" + state_->xvfb->firstLine();
    if (state_->display.empty()) ADD_FAILURE() << "Xvfb did not start (is the xvfb package installed?)";
    ::setenv("DISPLAY", state_->display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    // Qt warns about a missing runtime folder; the tests get a private one.
    state_->runtimeFolder = std::filesystem::temp_directory_path() /
                            ("nadrel-window-tests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(state_->runtimeFolder);
    // Qt also warns when the runtime folder is open to other users, so access is limited to the
    // owner.
    std::filesystem::permissions(state_->runtimeFolder, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", state_->runtimeFolder.c_str(), 1);
    // Installed before the application exists, so that warnings from its start-up go through the
    // handler too.
    qInstallMessageHandler(windowTestMessageHandler);
    state_->application = std::make_unique<QGuiApplication>(state_->argc, state_->argv);
}

QGuiApplication& WindowTestApplication::application() { return *state_->application; }

std::string WindowTestApplication::display() const { return state_->display; }

// Returns the stored messages and empties the list under one lock, so a message is handed out once
// and none is lost in between.
std::vector<std::string> WindowTestApplication::takeMessages() {
    QMutexLocker lock(&state_->mutex);
    return std::exchange(state_->messages, {});
}

void WindowTestApplication::expectMessage(std::string fragment) {
    QMutexLocker lock(&state_->mutex);
    state_->expected.push_back(std::move(fragment));
}

void WindowTestApplication::clearExpectedMessages() {
    QMutexLocker lock(&state_->mutex);
    state_->expected.clear();
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of zero. Events are processed between the tests, which lets animations and queued calls move on.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

bool waitForFrame(QQuickWindow* window, std::chrono::milliseconds timeout) {
    if (window == nullptr) return false;
    bool drawn = false;
    // Connected before the update is requested, so the frame cannot be missed.
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&drawn] { drawn = true; });
    // A window with nothing new to draw draws only when asked.
    window->update();
    const bool ok = waitUntil([&drawn] { return drawn; }, timeout);
    // The lambda refers to a local variable, so it must be disconnected before the function
    // returns, also after a timeout.
    QObject::disconnect(connection);
    return ok;
}

// Something that must not happen gives no signal to wait for, so this spends the full duration.
void processEventsToProveAbsence(std::chrono::milliseconds duration) {
    QTest::qWait(static_cast<int>(duration.count()));
}

// Walks the visual tree with parents before children. A hidden item ends the walk for its whole
// subtree, and a null root gives an empty list.
std::vector<QQuickItem*> visibleItems(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!item->isVisible()) return;
        if (item->objectName() == name) found.push_back(item);
        for (auto* child : item->childItems()) walk(child);
    };
    if (root) walk(root);
    return found;
}

QQuickItem* firstVisibleItem(QQuickItem* root, const QString& name) {
    const auto items = visibleItems(root, name);
    return items.empty() ? nullptr : items.front();
}

QColor pixelAt(const QImage& image, int x, int y) {
    // Outside the image the result is an invalid colour. Asking Qt for such a pixel would print a
    // warning, which TearDown would report as a failure.
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return {};
    return image.pixelColor(x, y);
}

// Compares red, green and blue separately, limit included, and ignores alpha. With a tolerance of
// 2, 100 matches 102 but not 103.
bool closeColors(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

void WindowTest::SetUp() {
    auto& app = WindowTestApplication::shared();
    app.application();
    // Throws away messages from before this test, including those from the application's start-up,
    // so they are not blamed on it.
    app.takeMessages();
    localization_ = std::make_unique<NadrelLocalizationState>(std::vector<std::string>{"en-US"});
}

void WindowTest::TearDown() {
    // The engine goes first because its windows use the localization state released at the end.
    // Events are then processed so that warnings raised by the teardown are still collected.
    engine_.reset();
    QCoreApplication::processEvents();
    auto& app = WindowTestApplication::shared();
    for (const auto& message : app.takeMessages()) ADD_FAILURE() << "Qt warning: " << message;
    app.clearExpectedMessages();
    localization_.reset();
}

NadrelLocalizationState& WindowTest::localization() { return *localization_; }

// Created on first use, and only after SetUp, which makes the localization state. The view
// services are installed before any QML is loaded.
QQmlApplicationEngine& WindowTest::engine() {
    if (!engine_) {
        engine_ = std::make_unique<QQmlApplicationEngine>();
        installViewServices(*engine_, *localization_);
    }
    return *engine_;
}

QQuickWindow* WindowTest::loadWindow(const QUrl& url, const QVariantMap& initialProperties) {
    auto& e = engine();
    // Has to come before load(), since the values are applied while the root object is being
    // created.
    e.setInitialProperties(initialProperties);
    // load() returns nothing, so success is seen from the number of root objects. The count is
    // compared with the earlier one because a test may load several windows into one engine.
    const auto before = e.rootObjects().size();
    e.load(url);
    if (e.rootObjects().size() == before) {
        ADD_FAILURE() << "the window did not load: " << url.toString().toStdString();
        return nullptr;
    }
    return show(e.rootObjects().last());
}

QQuickWindow* WindowTest::loadWindowFromText(const QByteArray& qml, const QVariantMap& initialProperties) {
    auto& e = engine();
    e.setInitialProperties(initialProperties);
    const auto before = e.rootObjects().size();
    // The URL only names the text in messages and serves as the base for relative paths; nothing
    // is read from it.
    e.loadData(qml, QUrl(QStringLiteral("qrc:/NadrelWindowTests/inline.qml")));
    if (e.rootObjects().size() == before) {
        ADD_FAILURE() << "the window did not load";
        return nullptr;
    }
    return show(e.rootObjects().last());
}

QQuickWindow* WindowTest::show(QObject* root) {
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (window == nullptr) {
        ADD_FAILURE() << "the root object is not a window";
        return nullptr;
    }
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) ADD_FAILURE() << "the window was never exposed";
    // The image is dropped. The call is here for its wait, so the caller gets a window that has
    // already drawn a frame.
    grab(window);
    return window;
}

QImage WindowTest::grab(QQuickWindow* window) {
    if (window == nullptr) return {};
    if (!waitForFrame(window)) ADD_FAILURE() << "the window drew no frame";
    return window->grabWindow();
}

// Looks at the window, then at its QObject children, then through the visual tree. The last step
// is needed because items such as delegates can have a visual parent without being QObject
// descendants of the window. Hidden items are found too.
QObject* WindowTest::findObject(QQuickWindow* window, QLatin1String name) {
    if (window == nullptr) return nullptr;
    if (window->objectName() == name) return window;
    if (auto* found = window->findChild<QObject*>(name)) return found;
    std::vector<QQuickItem*> pending{window->contentItem()};
    while (!pending.empty()) {
        auto* item = pending.back();
        pending.pop_back();
        if (item->objectName() == name) return item;
        // Direct children are enough here, since child items are pushed and searched in their own
        // turn.
        if (auto* found = item->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return found;
        for (auto* child : item->childItems()) pending.push_back(child);
    }
    return nullptr;
}

std::string WindowTest::artefactFolder() {
    const char* configured = std::getenv("NADREL_WINDOW_ARTEFACTS");
    // A non-empty environment variable wins over the folder set at build time; an empty one counts
    // as unset.
    return configured != nullptr && *configured != '\0' ? configured : NADREL_WINDOW_ARTEFACTS_DIR;
}

QImage WindowTest::screenshot(QQuickWindow* window, const std::string& name) {
    const auto image = grab(window);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name goes into the file name, as in
    // "TopBarViewWindowTest.TabsUnderlineMovesToTheSelectedTab.artists-tab.png", so equal picture
    // names in different tests do not collide.
    const std::string test = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "window";
    std::filesystem::create_directories(artefactFolder());
    const auto file = std::filesystem::path(artefactFolder()) / (test + "." + name + ".png");
    if (!image.save(QString::fromStdString(file.string()), "PNG")) ADD_FAILURE() << "cannot save " << file;
    return image;
}

}  // namespace nadrel::testing

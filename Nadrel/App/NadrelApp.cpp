#include "Nadrel/App/NadrelApp.hpp"

#include "Nadrel/App/DisplayProbe.hpp"
#include "Nadrel/App/ProgramWindow.hpp"
#include "Nadrel/App/QuitSignals.hpp"
#include "Nadrel/Views/Bridge/QtMainExecutor.hpp"
#include "Nadrel/Views/Shell/MainWindowController.hpp"
#include "Platform/Paths/XdgPaths.hpp"
#include "Platform/Settings/SqliteSettingsStore.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QQuickWindow>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

Q_IMPORT_QML_PLUGIN(Nadrel_ViewsPlugin)

namespace nadrel {
namespace {

void printProblem(const std::string& text) { std::fprintf(stderr, "nadrel: %s\n", text.c_str()); }

/// A fatal message from Qt (a display that refuses the handshake, say)
/// ends the program with one line instead of an abort and a core file.
void nadrelAppMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        printProblem("cannot open the window: " + message.toStdString());
        std::_Exit(2);
    }
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    std::fprintf(stderr, "nadrel: %s\n", message.toLocal8Bit().constData());
}

}  // namespace

struct NadrelApp::Parts {
    std::unique_ptr<QGuiApplication> application;
    std::unique_ptr<ProgramWindow> window;
    std::unique_ptr<QuitSignals> quitSignals;
};

NadrelApp::NadrelApp(int& argc, char** argv) : argc_(argc), argv_(argv) {}

NadrelApp::~NadrelApp() {
    // The window and its model go before the application object.
    if (parts_) parts_->window.reset();
}

std::optional<std::string> NadrelApp::dataFolderProblem() {
    const auto folder = paths::applicationSupportDirectory();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return "cannot create the data folder " + folder.string() + ": " + error.message();
    const auto probe = folder / ".nadrel-write-check";
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        out << "ok";
        if (!out.good()) return "cannot write to the data folder " + folder.string();
    }
    std::filesystem::remove(probe, error);
    return std::nullopt;
}

int NadrelApp::run() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool onX = platform == nullptr || *platform == '\0' || std::string_view(platform).starts_with("xcb");
    if (onX) {
        if (auto problem = displayProblem(std::getenv("DISPLAY"))) {
            printProblem("cannot open the window: " + *problem);
            return 2;
        }
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    if (auto problem = dataFolderProblem()) {
        printProblem(*problem);
        return 3;
    }
    try {
        setDefaultSettings(std::make_shared<SqliteSettingsStore>(SqliteSettingsStore::defaultFile()));
    } catch (const std::exception& error) {
        printProblem("cannot open the settings file " + SqliteSettingsStore::defaultFile().string() + ": " +
                     error.what());
        return 3;
    }

    qInstallMessageHandler(nadrelAppMessageHandler);
    parts_ = std::make_unique<Parts>();
    parts_->application = std::make_unique<QGuiApplication>(argc_, argv_);
    QGuiApplication::setApplicationName(QStringLiteral("Nadrel"));
    QGuiApplication::setOrganizationName(QStringLiteral("Nadrel"));
    // The desktop matches the window to its entry (nadrel.desktop, the name
    // the media controls give too) and shows the entry's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("nadrel"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/nadrel.svg")));
    // Told to stop, the program quits as when its window closes.
    parts_->quitSignals = std::make_unique<QuitSignals>();

    // The main thread as the core sees it. Background work of the view model
    // and the shared stall monitor may post to it until the process ends, so
    // it is never destroyed; what arrives after the event loop is gone is
    // simply never run.
    static auto* mainExecutor = new QtMainExecutor();
    // A failure to build the view model ends the program.
    parts_->window = std::make_unique<ProgramWindow>(*mainExecutor, [](const std::string& reason) {
        printProblem("cannot open the library: " + reason);
        QCoreApplication::exit(3);
    });
    if (!parts_->window->load()) {
        printProblem("cannot open the window: the window's views did not load");
        return 4;
    }
    // For start-up measurements and the program's own tests: say when the
    // first frame is on screen, and leave once the start-up has begun.
    if (QCoreApplication::arguments().contains(QStringLiteral("--exit-after-first-frame"))) {
        if (auto* window = parts_->window->window()) {
            auto reported = std::make_shared<bool>(false);
            QObject::connect(window, &QQuickWindow::frameSwapped, parts_->application.get(), [reported] {
                if (*reported) return;
                *reported = true;
                std::printf("first-frame\n");
                std::fflush(stdout);
            });
        }
        QObject::connect(
            &parts_->window->controller(), &MainWindowController::startedChanged, parts_->application.get(),
            [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
    return QGuiApplication::exec();
}

}  // namespace nadrel

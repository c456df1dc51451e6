#include "Nadrel/App/NadrelApp.hpp"

#include "Nadrel/App/DisplayProbe.hpp"
#include "Nadrel/App/WindowModel.hpp"
#include "Nadrel/Artwork/ArtworkDiagnostics.hpp"
#include "Nadrel/Artwork/ArtworkPresentationStore.hpp"
#include "Nadrel/Artwork/AlbumUISpans.hpp"
#include "Nadrel/Artwork/MainThreadStallMonitor.hpp"
#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Views/Bridge/ErrorAlertBridge.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "Nadrel/Views/Bridge/NowPlayingBridge.hpp"
#include "Nadrel/Views/Bridge/QtMainExecutor.hpp"
#include "Nadrel/Views/Items/ArtworkStoreHandle.hpp"
#include "Nadrel/Views/Items/ViewServices.hpp"
#include "Nadrel/Views/Shell/MainWindowController.hpp"
#include "Nadrel/Views/Shell/WindowPanelBridges.hpp"
#include "Platform/Paths/XdgPaths.hpp"
#include "Platform/Settings/SqliteSettingsStore.hpp"
#include "Platform/Text/LocaleSystemLanguages.hpp"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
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
    std::shared_ptr<ArtworkPresentationStore> artworkStore = std::make_shared<ArtworkPresentationStore>();
    std::unique_ptr<WindowModel> model;
    std::unique_ptr<ArtworkStoreHandle> artworkHandle;
    std::unique_ptr<MainWindowController> controller;
    std::unique_ptr<QQmlApplicationEngine> engine;
};

NadrelApp::NadrelApp(int& argc, char** argv) : argc_(argc), argv_(argv) {}

NadrelApp::~NadrelApp() {
    if (parts_) {
        parts_->engine.reset();
        parts_->controller.reset();
        parts_->artworkHandle.reset();
        parts_->model.reset();
    }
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

    auto& localization = NadrelLocalizationState::shared();
    // The main thread as the core sees it. Background work of the view model
    // and the shared stall monitor may post to it until the process ends, so
    // it is never destroyed; what arrives after the event loop is gone is
    // simply never run.
    static auto* mainExecutor = new QtMainExecutor();
    // The view model and its services are built right after the window's
    // first frame, by the start-up; a failure there ends the program.
    parts_->model = makeDeferredWindowModel(
        [store = parts_->artworkStore] { return makeWindowModel(store, *mainExecutor); },
        [parts = parts_.get(), &localization](QObject* bridge) {
            if (!parts->engine || parts->engine->rootObjects().isEmpty()) return;
            auto* root = parts->engine->rootObjects().first();
            root->setProperty("viewModel", QVariant::fromValue(bridge));
            // The bar, the side panel, the top bar's counts and the route picker.
            if (auto* panels = parts->model->panels()) panels->install(root);
            // The alert and the now-playing view follow the view model; the
            // window owns them.
            if (auto* library = qobject_cast<LibraryViewModelBridge*>(bridge)) {
                root->setProperty("errorAlert",
                                  QVariant::fromValue(ErrorAlertBridge::forViewModel(*library, localization, root)));
                root->setProperty("nowPlaying",
                                  QVariant::fromValue(NowPlayingBridge::forViewModel(*library, localization, root)));
            }
        },
        [](const std::string& reason) {
            printProblem("cannot open the library: " + reason);
            QCoreApplication::exit(3);
        });
    parts_->artworkHandle = std::make_unique<ArtworkStoreHandle>(*parts_->artworkStore, ArtworkDiagnostics::shared());
    parts_->controller = std::make_unique<MainWindowController>(
        *parts_->model, MainWindowPresenter::Services{
                            [model = parts_->model.get()] { model->startUpdateCheck(); },
                            [] {
                                ArtworkDiagnostics::shared().startStatsTimer();
                                MainThreadStallMonitor::shared().start(*mainExecutor);
                            },
                            &localization,
                            [] { return text::systemPreferredLanguages(); },
                            &AlbumUISpans::shared(),
                        });
    parts_->model->attach(*parts_->controller);

    parts_->engine = std::make_unique<QQmlApplicationEngine>();
    installViewServices(*parts_->engine, localization);
    parts_->engine->setInitialProperties({
        {QStringLiteral("shell"), QVariant::fromValue(parts_->controller.get())},
        {QStringLiteral("artworkStore"), QVariant::fromValue(parts_->artworkHandle.get())},
    });
    parts_->engine->load(QUrl(QStringLiteral("qrc:/Nadrel/Views/ContentView.qml")));
    if (parts_->engine->rootObjects().isEmpty()) {
        printProblem("cannot open the window: the window's views did not load");
        return 4;
    }
    // For start-up measurements and the program's own tests: say when the
    // first frame is on screen, and leave once the start-up has begun.
    if (QCoreApplication::arguments().contains(QStringLiteral("--exit-after-first-frame"))) {
        if (auto* window = qobject_cast<QQuickWindow*>(parts_->engine->rootObjects().first())) {
            auto reported = std::make_shared<bool>(false);
            QObject::connect(window, &QQuickWindow::frameSwapped, parts_->application.get(), [reported] {
                if (*reported) return;
                *reported = true;
                std::printf("first-frame\n");
                std::fflush(stdout);
            });
        }
        QObject::connect(
            parts_->controller.get(), &MainWindowController::startedChanged, parts_->application.get(),
            [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
    return QGuiApplication::exec();
}

}  // namespace nadrel

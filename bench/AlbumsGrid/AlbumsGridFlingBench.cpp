// The albums grid of the running program over a local index of 10,000
// albums, on Xvfb with the software renderer at 1440×900:
//   - tab switch: from asking for the Albums tab to the first frame after it;
//   - a scripted fling (flings down, then back up): frame intervals and the
//     main thread's busy time per frame (targets: median ≤ 16 ms, p95 ≤ 33 ms);
//   - the grid's delegates during the fling (they must stay bounded);
//   - resident memory of the process after the fling, beside the 300 MB
//     commonly stated for a desktop client built on Electron (a stated
//     figure, not measured here).
// The program is this process: its own sources are built in, and a driver
// runs beside the window. Covers stay placeholders (no server answers).
// Run it pinned to two cores inside a session bus, as a desktop has one:
//
//   taskset -c 0,1 dbus-run-session -- build/release/bench/AlbumsGrid/AlbumsGridFlingBench

#include "Nadrel/App/NadrelApp.hpp"
#include "bench/Common/QuickFlingHarness.hpp"
#include "tests/Nadrel/Views/WindowTestLibrary.hpp"
#include "tests/Platform/Keychain/ChildProcess.hpp"

#include <QElapsedTimer>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr int kAlbumsGridBenchAlbums = 10'000;
constexpr double kElectronClientMegabytes = 300;

void driveAlbumsGridBench() {
    using namespace std::chrono_literals;
    using namespace nadrel::bench;
    auto* window = waitForWindow();
    if (window == nullptr) {
        std::fprintf(stderr, "no window\n");
        QCoreApplication::exit(1);
        return;
    }
    window->resize(1440, 900);
    // The view model arrives after the first frame; wait for the library.
    const bool loaded = waitFor([&] {
        auto* model = window->property("viewModel").value<QObject*>();
        auto* albums = model ? model->property("albums").value<QObject*>() : nullptr;
        return albums && albums->property("count").toInt() == kAlbumsGridBenchAlbums;
    }, 120s);
    if (!loaded) {
        std::fprintf(stderr, "the library never loaded\n");
        QCoreApplication::exit(1);
        return;
    }
    settle(1500ms);
    const long homeKilobytes = processStatusKilobytes("VmRSS");

    auto* shell = window->property("shell").value<QObject*>();
    QElapsedTimer switchTimer;
    bool swapped = false;
    auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; },
                                       Qt::DirectConnection);
    switchTimer.start();
    QMetaObject::invokeMethod(shell, "requestTab", Q_ARG(int, 1));
    waitFor([&] { return swapped && findItem(window, "albumsPage") != nullptr; }, 30s);
    const double switchMs = static_cast<double>(switchTimer.nsecsElapsed()) / 1e6;
    QObject::disconnect(connection);

    auto* grid = findItem(window, "albumsLibraryGrid");
    auto* view = grid ? grid->property("view").value<QQuickItem*>() : nullptr;
    if (view == nullptr || !grid->isVisible()) {
        std::fprintf(stderr, "the albums page shows no grid (state %s)\n",
                     findItem(window, "albumsPage") ? qPrintable(findItem(window, "albumsPage")->property("state").toString()) : "-");
        QCoreApplication::exit(1);
        return;
    }
    settle(1500ms);
    const auto figures = runFling(window, view, FlingScript{});
    settle(1000ms);
    const long afterKilobytes = processStatusKilobytes("VmRSS");
    const long peakKilobytes = processStatusKilobytes("VmHWM");

    std::printf("albums in the library: %d, window %dx%d, renderer %s\n", kAlbumsGridBenchAlbums, window->width(),
                window->height(), qPrintable(QQuickWindow::sceneGraphBackend()));
    std::printf("tab switch to first frame: %.1f ms\n", switchMs);
    printFlingFigures("albums grid", figures);
    std::printf("resident memory: %.1f MB on the home page, %.1f MB after the fling (peak %.1f MB)\n",
                homeKilobytes / 1024.0, afterKilobytes / 1024.0, peakKilobytes / 1024.0);
    std::printf("beside a typical Electron client's stated %.0f MB: ratio %.2f\n", kElectronClientMegabytes,
                afterKilobytes / 1024.0 / kElectronClientMegabytes);
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    nadrel::testing::ChildProcess xvfb({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"},
                                       nadrel::testing::ChildProcess::Options{{}, std::nullopt, true});
    if (!xvfb.started() || xvfb.firstLine().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const auto root = std::filesystem::temp_directory_path() / ("nadrel-albums-grid-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "runtime");
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    const std::string display = ":" + xvfb.firstLine();
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    nadrel::testing::writeWindowTestLibrary(root / "data", root / "config", kAlbumsGridBenchAlbums);

    nadrel::bench::afterApplicationStarts(driveAlbumsGridBench);
    int status = 0;
    {
        nadrel::NadrelApp app(argc, argv);
        status = app.run();
    }
    std::filesystem::remove_all(root);
    std::fflush(nullptr);
    // As the program does: workers of the process-wide pools may still run.
    std::_Exit(status);
}

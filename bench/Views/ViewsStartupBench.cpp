// Cold start to first frame: the program "nadrel" with a local index of
// 10,000 albums, from process start until it reports its first swapped
// frame (--exit-after-first-frame prints "first-frame" then), beside the
// plain QML runtime opening an empty window on the same Xvfb and leaving
// after its first frame, measured to its exit (the floor; an upper bound
// of its first frame). Prints the medians and the ratio. Run it inside a
// session bus (dbus-run-session), as a desktop has one.
//
//   dbus-run-session -- build/release/bench/Views/ViewsStartupBench [runs [--keep]]

#include "tests/Nadrel/Views/WindowTestLibrary.hpp"
#include "tests/Platform/Keychain/ChildProcess.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/// Milliseconds from spawning the program until it printed its first line
/// ("first-frame"), or, for a program that prints nothing, until it ended.
double runOnce(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               bool untilFirstLine) {
    const auto start = Clock::now();
    nadrel::testing::ChildProcess child(argv,
                                        nadrel::testing::ChildProcess::Options{environment, std::nullopt, untilFirstLine});
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const int status = child.wait();
    if (!untilFirstLine) ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status != 0) std::fprintf(stderr, "%s exited with %d\n", argv.front().c_str(), status);
    if (untilFirstLine && child.firstLine() != "first-frame")
        std::fprintf(stderr, "%s printed \"%s\"\n", argv.front().c_str(), child.firstLine().c_str());
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    nadrel::testing::ChildProcess xvfb({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"},
                                       nadrel::testing::ChildProcess::Options{{}, std::nullopt, true});
    if (!xvfb.started() || xvfb.firstLine().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    const std::string display = ":" + xvfb.firstLine();
    const auto root = std::filesystem::temp_directory_path() / ("nadrel-startup-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "runtime");
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    const std::vector<std::string> environment{
        "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "QT_QUICK_BACKEND=software",
        "HOME=" + root.string(), "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(), "XDG_CACHE_HOME=" + (root / "cache").string(),
        "XDG_RUNTIME_DIR=" + (root / "runtime").string()};
    const int albums = nadrel::testing::writeWindowTestLibrary(root / "data", root / "config", 10'000);

    const auto empty = root / "empty.qml";
    std::ofstream(empty) << "import QtQuick\nWindow { width: 1180; height: 760; visible: true\n"
                            "    color: \"#101010\"; onFrameSwapped: Qt.callLater(Qt.quit) }\n";

    std::vector<double> program, floor;
    // One warm-up of each, so both read the libraries from the page cache.
    runOnce({NADREL_PROGRAM, "--exit-after-first-frame"}, environment, true);
    runOnce({"/usr/lib/qt6/bin/qml", empty.string()}, environment, false);
    for (int i = 0; i < runs; ++i) {
        program.push_back(runOnce({NADREL_PROGRAM, "--exit-after-first-frame"}, environment, true));
        floor.push_back(runOnce({"/usr/lib/qt6/bin/qml", empty.string()}, environment, false));
    }
    const double p = median(program), f = median(floor);
    std::printf("albums in the local index: %d\n", albums);
    std::printf("nadrel, start to first frame (median of %d): %.1f ms\n", runs, p);
    std::printf("qml, empty window (median of %d):           %.1f ms\n", runs, f);
    std::printf("ratio: %.2f\n", p / f);
    // "--keep" leaves the home folder for a look at what the program did.
    if (argc > 2 && std::string(argv[2]) == "--keep") std::printf("home: %s\n", root.c_str());
    else std::filesystem::remove_all(root);
    return 0;
}

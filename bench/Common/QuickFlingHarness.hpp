#pragma once

// A scripted fling over a scrolling view of a running Qt Quick window, for
// the view benchmarks: frame intervals and the main thread's CPU time per
// frame during the fling, the live delegates of the view, and the
// process's resident memory. Header-only; the benchmark links Qt Quick.
//
// Typical use inside the program's own process (see bench/AlbumsGrid):
//
//     nadrel::bench::afterApplicationStarts([] {
//         auto* window = nadrel::bench::waitForWindow();
//         ... bring the page on screen ...
//         auto* view = nadrel::bench::findItem(window, "albumsLibraryGrid")->property("view").value<QQuickItem*>();
//         const auto figures = nadrel::bench::runFling(window, view, {});
//         nadrel::bench::printFlingFigures("albums grid", figures);
//     });
//
// Everything here runs on the main thread; waits run the event loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace nadrel::bench {

/// Runs the event loop until `condition` holds (true) or `timeout` passes
/// (false).
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (condition()) return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer elapsed;
    elapsed.start();
    bool met = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            met = true;
            loop.quit();
        } else if (elapsed.elapsed() > timeout.count()) {
            loop.quit();
        }
    });
    poll.start(5);
    loop.exec();
    return met;
}

/// Runs the event loop for `duration`.
inline void settle(std::chrono::milliseconds duration) {
    QElapsedTimer elapsed;
    elapsed.start();
    waitFor([&] { return elapsed.elapsed() >= duration.count(); }, duration + std::chrono::seconds(1));
}

/// The `p`-th percentile (0..100, nearest rank) of `values`; 0 when empty.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::clamp(p / 100.0 * static_cast<double>(values.size()), 1.0,
                                                          static_cast<double>(values.size())));
    return values[rank - 1];
}

/// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
inline long processStatusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

/// The first visible or hidden item named `name` in the window's visual tree.
inline QQuickItem* findItem(QQuickWindow* window, const QString& name) {
    std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == name) return item;
        for (auto* child : item->childItems())
            if (auto* found = walk(child)) return found;
        return nullptr;
    };
    return window ? walk(window->contentItem()) : nullptr;
}

/// The application's first Qt Quick window once it has shown a frame.
inline QQuickWindow* waitForWindow(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    QQuickWindow* found = nullptr;
    waitFor(
        [&] {
            for (auto* window : QGuiApplication::topLevelWindows())
                if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isExposed()) found = quick;
            return found != nullptr;
        },
        timeout);
    return found;
}

/// Runs `body` from the event loop as soon as the program's application
/// object exists: register before the program makes its QGuiApplication.
inline void afterApplicationStarts(std::function<void()> body) {
    static std::function<void()> pending;
    pending = std::move(body);
    qAddPreRoutine([] { QTimer::singleShot(0, QCoreApplication::instance(), [] { pending(); }); });
}

/// The CPU time the calling thread has used, in nanoseconds.
inline qint64 threadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

/// Frame timing of one window from `start()` to `stop()`: the time between
/// swapped frames, and for each frame the CPU time the main thread spent
/// on it (animation, delegates, polish, rendering; waiting does not count).
/// Construct and use it on the main thread.
class FrameRecorder {
public:
    explicit FrameRecorder(QQuickWindow* window) : window_(window) {}
    ~FrameRecorder() { stop(); }
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    void start() {
        clock_.start();
        lastFrameNs_ = clock_.nsecsElapsed();
        lastCpuNs_ = threadCpuNanoseconds();
        connections_.push_back(QObject::connect(window_, &QQuickWindow::frameSwapped, window_, [this] { frame(); },
                                                Qt::DirectConnection));
    }
    void stop() {
        for (const auto& connection : connections_) QObject::disconnect(connection);
        connections_.clear();
    }

    const std::vector<double>& intervalsMs() const { return intervals_; }
    const std::vector<double>& busyMs() const { return busy_; }

private:
    // The software renderer swaps on the main thread, so this runs there.
    void frame() {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 cpu = threadCpuNanoseconds();
        intervals_.push_back(static_cast<double>(now - lastFrameNs_) / 1e6);
        busy_.push_back(static_cast<double>(cpu - lastCpuNs_) / 1e6);
        lastFrameNs_ = now;
        lastCpuNs_ = cpu;
    }

    QQuickWindow* window_;
    QElapsedTimer clock_;
    qint64 lastFrameNs_ = 0;
    qint64 lastCpuNs_ = 0;
    std::vector<double> intervals_;
    std::vector<double> busy_;
    std::vector<QMetaObject::Connection> connections_;
};

/// How to fling: `down` flings towards the end, then `up` back, each at
/// `velocity` points a second (the view's maximum flick velocity is raised
/// to it), each followed by the wait until the view stands still.
struct FlingScript {
    int down = 4;
    int up = 2;
    double velocity = 8000;
    std::chrono::milliseconds longestFling{15000};
};

struct FlingFigures {
    std::vector<double> intervalsMs;
    std::vector<double> busyMs;
    /// Items in the view's content (delegates, pooled ones included), at
    /// most and at the end; and the visible ones at most.
    int mostDelegates = 0;
    int mostVisibleDelegates = 0;
    int delegatesAtEnd = 0;
    double farthestContentY = 0;
    double flingSeconds = 0;
};

/// The content items of a Flickable-based view (its delegates), and how many
/// of them are visible.
inline std::pair<int, int> countDelegates(QQuickItem* view) {
    auto* content = view->property("contentItem").value<QQuickItem*>();
    if (content == nullptr) return {0, 0};
    int all = 0, visible = 0;
    for (auto* child : content->childItems()) {
        ++all;
        if (child->isVisible()) ++visible;
    }
    return {all, visible};
}

/// Flings `view` (a Flickable, ListView or GridView) as `script` says and
/// records the frames of `window` meanwhile.
inline FlingFigures runFling(QQuickWindow* window, QQuickItem* view, const FlingScript& script) {
    FlingFigures figures;
    view->setProperty("maximumFlickVelocity", script.velocity);
    FrameRecorder recorder(window);
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, view, [&] {
        const auto [all, visible] = countDelegates(view);
        figures.mostDelegates = std::max(figures.mostDelegates, all);
        figures.mostVisibleDelegates = std::max(figures.mostVisibleDelegates, visible);
        figures.farthestContentY = std::max(figures.farthestContentY, view->property("contentY").toDouble());
    });
    QElapsedTimer elapsed;
    elapsed.start();
    recorder.start();
    sampler.start(16);
    const auto fling = [&](double velocity) {
        // Flickable flicks towards the end with a negative velocity.
        QMetaObject::invokeMethod(view, "flick", Q_ARG(qreal, 0.0), Q_ARG(qreal, -velocity));
        waitFor([&] { return view->property("moving").toBool(); }, std::chrono::milliseconds(500));
        waitFor([&] { return !view->property("moving").toBool(); }, script.longestFling);
    };
    for (int i = 0; i < script.down; ++i) fling(script.velocity);
    for (int i = 0; i < script.up; ++i) fling(-script.velocity);
    sampler.stop();
    recorder.stop();
    figures.flingSeconds = static_cast<double>(elapsed.elapsed()) / 1000.0;
    figures.intervalsMs = recorder.intervalsMs();
    figures.busyMs = recorder.busyMs();
    figures.delegatesAtEnd = countDelegates(view).first;
    return figures;
}

/// Prints the fling's figures, one per line, to standard output.
inline void printFlingFigures(const char* name, const FlingFigures& figures) {
    std::printf("%s fling: %.1f s, %zu frames, farthest contentY %.0f\n", name, figures.flingSeconds,
                figures.intervalsMs.size(), figures.farthestContentY);
    std::printf("  frame interval ms: median %.2f  p95 %.2f  max %.2f\n", percentile(figures.intervalsMs, 50),
                percentile(figures.intervalsMs, 95), percentile(figures.intervalsMs, 100));
    std::printf("  main-thread CPU per frame ms: median %.2f  p95 %.2f  max %.2f\n", percentile(figures.busyMs, 50),
                percentile(figures.busyMs, 95), percentile(figures.busyMs, 100));
    std::printf("  delegates: at most %d (visible at most %d), %d at the end\n", figures.mostDelegates,
                figures.mostVisibleDelegates, figures.delegatesAtEnd);
    std::fflush(stdout);
}

}  // namespace nadrel::bench

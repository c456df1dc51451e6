// The genres page with one genre of 5,000 albums, in a real window on Xvfb
// with the software renderer at 1440x900: the time from choosing the genre
// to its grid's first frame, frame times while the grid is flung from top to
// bottom and back, the live grid cells after the flings, and the
// "maxResolveMs" the page's detail-body line reports. Then, as Google
// Benchmark figures, one lookup of the genre's albums from the snapshot.
//
//   ./build/release/bench/GenresBrowse/GenresBrowseBench

#include "Nadrel/Presenters/GenreBrowsePresenter.hpp"
#include "Nadrel/Views/Bridge/GenresPageBridge.hpp"
#include "Nadrel/Views/Items/ViewServices.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"
#include "bench/Common/QuickFlingHarness.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace nadrel;

constexpr int kGenreAlbums = 5000;
constexpr int kOtherAlbums = 1000;

/// 5,000 rock albums among 6,000, with rock and jazz on the home page.
std::optional<LibraryPresentationSnapshot> genresBenchSnapshot() {
    std::vector<Album> albums;
    std::vector<Artist> artists;
    for (int i = 0; i < 200; ++i) {
        Artist artist;
        artist.id = "ar-" + std::to_string(i);
        artist.serverID = "https://music.example.test";
        artist.name = "Artist " + std::to_string(i);
        artists.push_back(std::move(artist));
    }
    for (int i = 0; i < kGenreAlbums + kOtherAlbums; ++i) {
        Album album;
        album.id = "al-" + std::to_string(i);
        album.serverID = "https://music.example.test";
        album.title = "Album " + std::to_string(i);
        album.artistID = "ar-" + std::to_string(i % 200);
        album.artistName = "Artist " + std::to_string(i % 200);
        album.year = 1960 + i % 60;
        // Every sixth album is jazz: 1,000 jazz, 5,000 rock, interleaved.
        album.genres = {i % 6 == 5 ? "Jazz" : "Rock"};
        album.coverArtID = "cover-" + std::to_string(i);
        albums.push_back(std::move(album));
    }
    LibraryHome home;
    home.genres = {LibraryTag{LibraryTag::Kind::genre, "Jazz", 0, std::nullopt},
                   LibraryTag{LibraryTag::Kind::genre, "Rock", 0, std::string("style")}};
    return LibraryPresentationSnapshot(1, 1, std::move(albums), std::move(artists), std::move(home));
}

const QByteArray kGenresBenchWindow = R"(
import QtQuick
import QtQuick.Window
import Nadrel.Views

Window {
    id: root

    required property QtObject genresBridge

    width: 1440
    height: 900
    visible: true
    color: Theme.backdrop

    QtObject {
        id: model

        property QtObject genresPage: root.genresBridge
        property int artworkGeneration: 0
        property var offlineStates: ({})
        property var downloadProgress: ({})
        property int requests: 0

        function albumCellAppeared(id, lane) { requests += 1; return requests; }
        function artworkRequestEnded(id) {}
        function requestAlbumArtwork(id, lane, pixels) {}
    }
    GenresPage {
        anchors.fill: parent
        viewModel: model
    }
}
)";

/// The page in a window: choose the genre, then fling its grid down and up.
int runFling() {
    auto settings = std::make_shared<MemorySettings>();
    settings->set("nadrel.diagnostics.verbose", true);
    setDefaultSettings(settings);
    log::ScopedCapture capture;

    auto& app = nadrel::testing::WindowTestApplication::shared();
    app.application();
    NadrelLocalizationState localization(std::vector<std::string>{"en-US"});
    GenresPageBridge genres;
    genres.setSnapshot(genresBenchSnapshot());

    QQmlApplicationEngine engine;
    installViewServices(engine, localization);
    engine.setInitialProperties({{"genresBridge", QVariant::fromValue<QObject*>(&genres)}});
    engine.loadData(kGenresBenchWindow);
    if (engine.rootObjects().isEmpty()) {
        std::fprintf(stderr, "the window did not load\n");
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
    if (window == nullptr || !QTest::qWaitForWindowExposed(window)) return 1;

    std::vector<double> frames;
    QElapsedTimer clock;
    clock.start();
    qint64 lastFrame = -1;
    bool recording = false;
    bool sawFirstFrame = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const auto now = clock.nsecsElapsed();
        if (recording && lastFrame >= 0) frames.push_back(static_cast<double>(now - lastFrame) / 1e6);
        lastFrame = now;
        sawFirstFrame = true;
    }, Qt::DirectConnection);

    // Choose the big genre; the grid's first frame follows.
    QTest::qWait(300);
    sawFirstFrame = false;
    QElapsedTimer choose;
    choose.start();
    genres.select("genre:Rock");
    while (!sawFirstFrame && choose.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double chooseMs = static_cast<double>(choose.nsecsElapsed()) / 1e6;
    QTest::qWait(300);

    auto* grid = nadrel::bench::findItem(window, QStringLiteral("genresAlbumGrid"));
    auto* view = grid ? grid->property("view").value<QQuickItem*>() : nullptr;
    if (view == nullptr) {
        std::fprintf(stderr, "no grid\n");
        return 1;
    }
    // Six hard flings down, then six back up, each left to settle; the
    // platform's speed cap is lifted so that a fling crosses thousands of
    // albums.
    view->setProperty("maximumFlickVelocity", 20000.0);
    recording = true;
    lastFrame = -1;
    double furthest = 0;
    for (const double velocity : {-20000.0, 20000.0}) {
        for (int fling = 0; fling < 6; ++fling) {
            QMetaObject::invokeMethod(view, "flick", Q_ARG(qreal, 0.0), Q_ARG(qreal, velocity));
            QElapsedTimer settle;
            settle.start();
            QTest::qWait(50);
            while (view->property("moving").toBool() && settle.elapsed() < 15000) QTest::qWait(10);
            furthest = std::max(furthest, view->property("contentY").toDouble());
            lastFrame = -1;
        }
    }
    recording = false;
    QTest::qWait(1200);
    // One more build of the detail after the quiet second writes its line.
    genres.select("genre:Rock");
    QTest::qWait(100);

    long long maxResolve = -1;
    std::string detailLine;
    for (const auto& line : capture.lines()) {
        const auto at = line.find("maxResolveMs=");
        if (line.starts_with("[genres] detail-body") && at != std::string::npos) {
            maxResolve = std::max(maxResolve, std::stoll(line.substr(at + 13)));
            detailLine = line;
        }
    }
    const auto liveCells = nadrel::testing::visibleItems(window->contentItem(), QStringLiteral("gridCellCover")).size();
    const double total = view->property("contentHeight").toDouble();
    std::printf("genre albums: %d (of %d)\n", genres.albums()->count(), kGenreAlbums + kOtherAlbums);
    std::printf("choose genre to first frame: %.1f ms\n", chooseMs);
    std::printf("fling frames: %zu  median %.2f ms  p95 %.2f ms  max %.2f ms  (furthest %.0f of %.0f pt)\n",
                frames.size(), nadrel::bench::percentile(frames, 50), nadrel::bench::percentile(frames, 95),
                nadrel::bench::percentile(frames, 100), furthest, total);
    std::printf("live grid cells after the flings: %zu\n", liveCells);
    std::printf("detail-body maxResolveMs: %lld  (last line: %s)\n", maxResolve, detailLine.c_str());
    std::fflush(stdout);
    engine.clearComponentCache();
    return 0;
}

void BM_GenreDetailResolve(benchmark::State& state) {
    const auto snapshot = genresBenchSnapshot();
    const LibraryTag rock{LibraryTag::Kind::genre, "Rock", 0, std::nullopt};
    std::size_t found = 0;
    for (auto _ : state) {
        auto albums = GenreBrowsePresenter::albumsOf(rock, snapshot);
        found = albums.size();
        benchmark::DoNotOptimize(albums.data());
    }
    state.counters["albums"] = static_cast<double>(found);
}
BENCHMARK(BM_GenreDetailResolve)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (const int failed = runFling(); failed != 0) return failed;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

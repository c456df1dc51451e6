// Flings the artists index of 5,000 artists and, as the reference, the
// albums page's grid of 5,000 albums, on the real bridge and view model in
// a 1180x760 window on Xvfb with the software renderer, and prints the
// frame intervals while the list moves (mean, median, 95th percentile,
// worst) and how many rows or cells were built.
//
// Run from the release preset: ./build/release/bench/ArtistsBrowse/ArtistsBrowseFlingBench
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <vector>

namespace nadrel {
namespace {

constexpr int kArtistsBrowseBenchCount = 5000;
constexpr const char* kArtistsBrowseBenchServer = "https://music.example.test";

const QByteArray kArtistsBrowseBenchWindow = R"(
import QtQuick
import QtQuick.Window
import Nadrel.Views

Window {
    id: root

    property QtObject bridge: null
    property string pageName: "ArtistsPage"

    width: 1180
    height: 760
    visible: true
    color: Theme.backdrop

    Loader {
        anchors.fill: parent
        Component.onCompleted: setSource(Qt.resolvedUrl("qrc:/Nadrel/Views/" + root.pageName + ".qml"), { "viewModel": root.bridge })
    }
}
)";

/// The window test fixture's engine and loader, outside a test.
class ArtistsBrowseBenchWindow : public testing::WindowTest {
public:
    void TestBody() override {}
    void start() { SetUp(); }
    void finish() { TearDown(); }
    QQuickWindow* load(const QVariantMap& properties) { return loadWindowFromText(kArtistsBrowseBenchWindow, properties); }
    using WindowTest::find;
};

struct ArtistsBrowseFigures {
    std::vector<double> intervals;
    int built = 0;
};

std::vector<QQuickItem*> artistsBrowseItemsNamed(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == name) found.push_back(item);
        for (auto* child : item->childItems()) walk(child);
    };
    walk(root);
    return found;
}

/// Moves `view` down by kStep points a frame over kDistance points, the
/// way a fast fling runs, and back up, waiting for each frame to reach the
/// screen before the next step; records every step's time, which is what
/// one frame of scrolling costs (layout, new rows, rendering).
ArtistsBrowseFigures artistsBrowseFling(QQuickWindow* window, QQuickItem* view, const QString& cellName) {
    constexpr double kStep = 60;
    constexpr int kSteps = 250;
    ArtistsBrowseFigures figures;
    int swapped = 0;
    auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&swapped] { ++swapped; });
    QElapsedTimer clock;
    for (int step = 0; step < 2 * kSteps; ++step) {
        const double direction = step < kSteps ? 1 : -1;
        clock.start();
        const int before = swapped;
        view->setProperty("contentY", view->property("contentY").toDouble() + direction * kStep);
        window->requestUpdate();
        while (swapped == before && clock.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents);
        figures.intervals.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        figures.built = std::max(figures.built,
                                 static_cast<int>(artistsBrowseItemsNamed(window->contentItem(), cellName).size()));
    }
    QObject::disconnect(connection);
    return figures;
}

void artistsBrowsePrint(const char* name, ArtistsBrowseFigures figures) {
    auto& v = figures.intervals;
    if (v.empty()) {
        std::printf("%-34s no frames\n", name);
        return;
    }
    std::sort(v.begin(), v.end());
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    const double median = v[v.size() / 2];
    const double p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    std::printf("%-34s frames %5zu  mean %6.2f ms  median %6.2f ms  p95 %6.2f ms  worst %7.2f ms  built %d\n", name,
                v.size(), mean, median, p95, v.back(), figures.built);
}

int artistsBrowseRun() {
    testing::WindowTestApplication::shared().application();
    testing::ViewModelHarness harness;
    NadrelServer identity;
    identity.id = kArtistsBrowseBenchServer;
    identity.baseURL = kArtistsBrowseBenchServer;
    identity.username = "listener";
    const auto text = json::dump(json::encode(identity));
    harness.settings->set(LibraryViewModel::kActiveServerIdentityKey, std::vector<std::uint8_t>(text.begin(), text.end()));
    std::vector<Album> albums;
    std::vector<Artist> artists;
    for (int i = 0; i < kArtistsBrowseBenchCount; ++i) {
        Artist artist;
        artist.serverID = kArtistsBrowseBenchServer;
        artist.id = "ar-" + std::to_string(i);
        char name[32];
        std::snprintf(name, sizeof name, "Artist %05d", i);
        artist.name = name;
        artist.albumCount = 1;
        artist.coverArtID = "ar-cover-" + std::to_string(i);
        Album album;
        album.serverID = kArtistsBrowseBenchServer;
        album.id = "al-" + std::to_string(i);
        album.title = "Album " + std::to_string(i);
        album.artistID = artist.id;
        album.artistName = artist.name;
        album.year = 1960 + i % 60;
        album.genres = {i % 2 == 0 ? "Rock" : "Jazz"};
        album.coverArtID = "cover-" + std::to_string(i);
        albums.push_back(std::move(album));
        artists.push_back(std::move(artist));
    }
    testing::commitCatalog(*harness.database, kArtistsBrowseBenchServer, albums, artists);
    LibraryViewModelBridge bridge(harness.make());
    bool launched = false;
    harness.viewModel->bootstrap([&launched] { launched = true; });
    const std::function<bool()> published = [&] {
        harness.main.drain();
        return launched && harness.viewModel->presentation().has_value();
    };
    testing::waitUntil(published, std::chrono::seconds(60));

    // The view model's main thread runs beside the Qt loop throughout.
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&] { harness.main.drain(); });
    drain.start(5);

    struct Case {
        const char* name;
        const char* page;
        const char* view;
        const char* cell;
    };
    for (const auto& c : {Case{"artists index, 5,000 artists", "ArtistsPage", "splitIndex", "artistIndexRow"},
                          Case{"albums grid, 5,000 albums (reference)", "AlbumsPage", "albumsLibraryGrid", "gridCellCover"}}) {
        ArtistsBrowseBenchWindow window;
        window.start();
        auto* shown = window.load({{"bridge", QVariant::fromValue<QObject*>(&bridge)}, {"pageName", QString::fromLatin1(c.page)}});
        if (shown == nullptr) return 1;
        testing::waitUntil([&] { return window.find<QQuickItem>(shown, c.view) != nullptr; });
        auto* view = window.find<QQuickItem>(shown, c.view);
        if (view == nullptr) return 2;
        // The albums page's grid is an item holding the view.
        if (auto* inner = view->property("view").value<QQuickItem*>()) view = inner;
        artistsBrowsePrint(c.name, artistsBrowseFling(shown, view, QString::fromLatin1(c.cell)));
        window.finish();
    }
    return 0;
}

}  // namespace
}  // namespace nadrel

int main() { return nadrel::artistsBrowseRun(); }

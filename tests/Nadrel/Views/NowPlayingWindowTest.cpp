#include "Nadrel/Views/Bridge/NowPlayingBridge.hpp"
#include "Nadrel/Views/Shell/MainWindowController.hpp"
#include "Platform/Settings/Settings.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include <QTest>

#include <limits>
#include <map>

namespace nadrel {
namespace {

using testing::closeColors;
using testing::pixelAt;
using testing::waitUntil;

constexpr const char* kNowPlayingViewQueueKey = "nadrel.test.now-playing.queue";
constexpr double kNowPlayingViewNaN = std::numeric_limits<double>::quiet_NaN();

/// Stands in for the view model and its playback coordinator: a real queue
/// over memory settings, the rest set by the test, actions recorded.
class NowPlayingViewFakePort final : public NowPlayingPort {
public:
    explicit NowPlayingViewFakePort(Settings& settings) : queue_(settings, kNowPlayingViewQueueKey) {}

    PlaybackQueue& queue() override { return queue_; }
    PlaybackSession::Snapshot snapshot() const override { return snapshotValue; }
    std::optional<Album> currentAlbum() const override { return album; }
    std::optional<Album> albumOf(const Track& track) const override {
        const auto found = albums.find(track.albumID);
        return found != albums.end() ? std::optional<Album>(found->second) : std::nullopt;
    }
    std::optional<DeliveryKind> deliveryKind() const override { return kind; }
    PlaybackOutputStatus outputStatus() const override { return status; }
    std::vector<Album> relatedAlbums(const Album&) const override { return related; }
    std::optional<std::string> lyricsTrackID() const override { return lyricsTrack; }
    std::vector<LyricsDocument> lyricsDocuments() const override { return documents; }

    void selectQueue(std::int64_t index) override { selected.push_back(index); }
    void clearQueue() override {
        calls.emplace_back("clearQueue");
        queue_.clear();
        snapshotValue = {};
    }
    void loadLyrics(const Track& track, const std::optional<Album>&) override { lyricsLoads.push_back(track.id); }
    int requestRelatedArtwork(const Album& relatedAlbum) override {
        artworkRequests.push_back(relatedAlbum.id);
        return ++lastRequest;
    }
    void endRelatedArtwork(int requestID) override { endedRequests.push_back(requestID); }
    void togglePlayPause() override { calls.emplace_back("togglePlayPause"); }
    void next() override { calls.emplace_back("next"); }
    void previous() override { calls.emplace_back("previous"); }
    void seek(double target) override { seeks.push_back(target); }

    PlaybackSession::Snapshot snapshotValue;
    std::optional<Album> album;
    std::map<std::string, Album> albums;
    std::optional<DeliveryKind> kind;
    PlaybackOutputStatus status = PlaybackOutputStatus::standard();
    std::vector<Album> related;
    std::optional<std::string> lyricsTrack;
    std::vector<LyricsDocument> documents;

    std::vector<std::int64_t> selected;
    std::vector<std::string> calls;
    std::vector<std::string> lyricsLoads;
    std::vector<std::string> artworkRequests;
    std::vector<int> endedRequests;
    std::vector<double> seeks;
    int lastRequest = 0;

private:
    PlaybackQueue queue_;
};

/// The window's port: nothing here plays or loads.
using NowPlayingViewWindowModel = testing::QuietWindowModel;

std::vector<Track> nowPlayingViewTracks(int count, std::optional<double> duration) {
    std::vector<Track> tracks;
    for (int i = 0; i < count; ++i) {
        Track track;
        track.id = "t" + std::to_string(i);
        track.albumID = "al-" + std::to_string(i / 3);
        track.serverID = "s1";
        track.title = "Song " + std::to_string(i + 1);
        track.duration = duration;
        tracks.push_back(track);
    }
    return tracks;
}

Album nowPlayingViewAlbum(const std::string& id, const std::string& title) {
    Album album;
    album.id = id;
    album.serverID = "s1";
    album.title = title;
    album.artistName = "Aster Vale";
    album.coverArtID = "cover-" + id;
    return album;
}

LyricsDocument nowPlayingViewLyrics(std::vector<std::pair<std::optional<std::int64_t>, std::string>> lines,
                                    bool synced = true) {
    LyricsDocument document;
    document.isSynced = synced;
    for (auto& [start, text] : lines) document.lines.push_back({start, text});
    return document;
}

class NowPlayingViewWindowTest : public testing::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        settings_ = std::make_shared<MemorySettings>();
        setDefaultSettings(settings_);
        fake_ = std::make_unique<NowPlayingViewFakePort>(*settings_);
    }
    void TearDown() override {
        window_ = nullptr;
        WindowTest::TearDown();
        bridge_.reset();
        controller_.reset();
        fake_.reset();
        setDefaultSettings(std::make_shared<MemorySettings>());
    }

    void makeBridge() {
        controller_ = std::make_unique<MainWindowController>(
            model_, MainWindowPresenter::Services{{}, {}, &localization(), [] { return std::vector<std::string>{"en-US"}; },
                                                  nullptr});
        bridge_ = std::make_unique<NowPlayingBridge>(*fake_, localization());
    }

    /// The view alone, in a window of its ideal size.
    QQuickWindow* open(const QString& panel = QStringLiteral("queue")) {
        makeBridge();
        controller_->setProperty("nowPlayingPanel", panel);
        window_ = loadWindowFromText(R"(
import QtQuick
import Nadrel.Views
Window {
    id: root
    required property MainWindowController shell
    required property NowPlayingBridge nowPlaying
    property int generation: 0
    property var opened: []
    readonly property color accent: Theme.accent
    width: 1440; height: 860
    color: Theme.backdrop
    NowPlayingView {
        anchors.fill: parent
        shell: root.shell
        nowPlaying: root.nowPlaying
        artworkGeneration: root.generation
        onRelatedAlbumOpened: album => root.opened = root.opened.concat([album.albumID])
    }
}
)",
                                     {{QStringLiteral("shell"), QVariant::fromValue(controller_.get())},
                                      {QStringLiteral("nowPlaying"), QVariant::fromValue(bridge_.get())}});
        return window_;
    }

    QString text(const char* name, const char* property = "text") {
        auto* object = findObject(window_, QLatin1String(name));
        return object ? object->property(property).toString() : QStringLiteral("<missing %1>").arg(name);
    }
    QQuickItem* item(const char* name) { return find<QQuickItem>(window_, name); }
    void click(const char* name) {
        auto* target = item(name);
        ASSERT_NE(target, nullptr) << name;
        QTest::mouseClick(window_, Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }
    /// The active flags of the shown lyrics lines, in order.
    std::vector<bool> activeLines(int count) {
        std::vector<bool> active;
        for (int i = 0; i < count; ++i) {
            const auto name = "lyricsLine_" + std::to_string(i);
            auto* line = item(name.c_str());
            active.push_back(line != nullptr && line->property("active").toBool());
        }
        return active;
    }

    std::shared_ptr<MemorySettings> settings_;
    std::unique_ptr<NowPlayingViewFakePort> fake_;
    NowPlayingViewWindowModel model_;
    std::unique_ptr<MainWindowController> controller_;
    std::unique_ptr<NowPlayingBridge> bridge_;
    QQuickWindow* window_ = nullptr;
};

TEST_F(NowPlayingViewWindowTest, NothingPlayingShowsPlaceholdersAnEmptyQueueAndNoLyrics) {
    ASSERT_NE(open(), nullptr);
    screenshot(window_, "nothing-playing");
    EXPECT_EQ(text("nowPlayingTitle"), QStringLiteral("Nothing playing"));
    EXPECT_EQ(text("nowPlayingArtist"), QString());
    EXPECT_EQ(text("nowPlayingAlbum"), QString());
    EXPECT_EQ(text("nowPlayingDelivery"), QStringLiteral("Standard"));
    EXPECT_EQ(text("nowPlayingElapsed"), QStringLiteral("0:00"));
    EXPECT_EQ(text("nowPlayingTotal"), QStringLiteral("0:00"));
    EXPECT_FALSE(item("nowPlayingSlider")->isEnabled());
    EXPECT_TRUE(item("nowPlayingCoverPlaceholder")->isVisible());
    EXPECT_TRUE(item("nowPlayingQueueEmpty")->isVisible());
    EXPECT_EQ(text("nowPlayingQueueEmpty", "title"), QStringLiteral("Queue is empty"));
    EXPECT_TRUE(item("nowPlayingClearAll")->isVisible());
    EXPECT_FALSE(item("nowPlayingClearAll")->isEnabled());
    // Clear All belongs to the queue panel only.
    click("nowPlayingPanelPicker_lyrics");
    EXPECT_EQ(controller_->property("nowPlayingPanel").toString(), QStringLiteral("lyrics"));
    EXPECT_FALSE(item("nowPlayingClearAll")->isVisible());
    EXPECT_EQ(text("lyricsUnavailable", "title"), QStringLiteral("Nothing playing"));
    EXPECT_EQ(text("lyricsUnavailable", "symbol"), QStringLiteral("text.quote"));
    EXPECT_TRUE(fake_->lyricsLoads.empty()) << "nothing loads without a track";
    click("nowPlayingPanelPicker_related");
    EXPECT_EQ(text("nowPlayingRelatedEmpty", "title"), QStringLiteral("No related albums yet"));
    EXPECT_TRUE(item("nowPlayingRelatedEmpty")->isVisible());
}

TEST_F(NowPlayingViewWindowTest, TrackTextsCoverDeliveryLineAndFiveButtons) {
    fake_->queue().replace(nowPlayingViewTracks(3, 245.0), 0);
    fake_->snapshotValue.state = PlaybackSession::State::playing;
    fake_->snapshotValue.trackID = "t0";
    fake_->snapshotValue.mediaPosition = 3725.4;  // past the duration: shown as the duration
    fake_->album = nowPlayingViewAlbum("al-0", "Low Tide");
    fake_->kind = DeliveryKind::direct;
    fake_->status = PlaybackOutputStatus::exclusivePCM("USB DAC", 96000, true);
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(text("nowPlayingTitle"), QStringLiteral("Song 1"));
    EXPECT_EQ(text("nowPlayingArtist"), QStringLiteral("Aster Vale"));
    EXPECT_EQ(text("nowPlayingAlbum"), QStringLiteral("Low Tide"));
    EXPECT_EQ(text("nowPlayingDelivery"), QStringLiteral("Direct · USB DAC · 96000 Hz"));
    auto* cover = item("nowPlayingCover");
    EXPECT_EQ(cover->width(), 500);
    EXPECT_EQ(cover->height(), 500);
    EXPECT_EQ(text("nowPlayingCoverImage", "imageId"), QStringLiteral("al-0"));
    EXPECT_EQ(item("nowPlayingCoverImage")->property("pixelSize").toInt(), 1024);
    EXPECT_EQ(text("nowPlayingElapsed"), QStringLiteral("4:05"));
    EXPECT_EQ(text("nowPlayingTotal"), QStringLiteral("4:05"));
    EXPECT_DOUBLE_EQ(item("nowPlayingSlider")->property("value").toDouble(), 245.0);
    EXPECT_TRUE(item("nowPlayingSlider")->isEnabled());
    EXPECT_EQ(item("nowPlayingTransport")->childItems().size(), 5);
    EXPECT_EQ(text("nowPlayingPlayPause", "symbol"), QStringLiteral("pause.circle.fill"));
    EXPECT_EQ(text("nowPlayingPlayPause", "help"), QStringLiteral("Pause"));
    EXPECT_EQ(text("nowPlayingShuffle", "help"), QStringLiteral("Shuffle"));
    EXPECT_EQ(text("nowPlayingRepeat", "help"), QStringLiteral("Repeat"));
    EXPECT_EQ(text("nowPlayingPrevious", "help"), QStringLiteral("Previous"));
    EXPECT_EQ(text("nowPlayingNext", "help"), QStringLiteral("Next"));
    screenshot(window_, "direct-usb-dac");

    struct Row {
        const char* name;
        std::optional<DeliveryKind> kind;
        PlaybackOutputStatus status;
        const char* line;
    };
    const std::vector<Row> rows{
        {"unavailable", DeliveryKind::direct, PlaybackOutputStatus::unavailable("busy"), "Standard · Direct fallback"},
        {"offline bit-perfect", DeliveryKind::offline, PlaybackOutputStatus::exclusivePCM("DAC", 44100.7, true),
         "Offline · Bit-Perfect · DAC · 44100 Hz"},
        {"NaN sample rate", DeliveryKind::direct, PlaybackOutputStatus::exclusivePCM("USB DAC", kNowPlayingViewNaN, true),
         "Direct · USB DAC"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake_->kind = row.kind;
        fake_->status = row.status;
        bridge_->refresh();
        EXPECT_EQ(text("nowPlayingDelivery"), QString::fromUtf8(row.line));
    }

    // Transport: play/pause, next and previous go to the port; shuffle and
    // repeat act on the queue itself, which persists each repeat change.
    click("nowPlayingPlayPause");
    click("nowPlayingNext");
    click("nowPlayingPrevious");
    EXPECT_EQ(fake_->calls, (std::vector<std::string>{"togglePlayPause", "next", "previous"}));
    int persisted = 0;
    auto subscription =
        settings_->observe(kNowPlayingViewQueueKey, [&](const std::optional<SettingValue>&) { ++persisted; });
    const std::vector<std::pair<QString, QString>> repeats{{QStringLiteral("repeat"), QStringLiteral("Repeat all")},
                                                           {QStringLiteral("repeat.1"), QStringLiteral("Repeat one")},
                                                           {QStringLiteral("repeat"), QStringLiteral("Repeat")}};
    for (std::size_t i = 0; i < repeats.size(); ++i) {
        SCOPED_TRACE(i);
        click("nowPlayingRepeat");
        EXPECT_EQ(text("nowPlayingRepeat", "symbol"), repeats[i].first);
        EXPECT_EQ(text("nowPlayingRepeat", "help"), repeats[i].second);
        EXPECT_EQ(persisted, static_cast<int>(i + 1));
    }
    click("nowPlayingShuffle");
    EXPECT_TRUE(fake_->queue().isShuffleEnabled());
    EXPECT_TRUE(item("nowPlayingShuffle")->property("accent").toBool());
    EXPECT_EQ(text("nowPlayingShuffle", "help"), QStringLiteral("Turn off shuffle"));
}

TEST_F(NowPlayingViewWindowTest, ScrubberClampsToTheDurationAndATrackWithoutOneCannotSeek) {
    fake_->queue().replace(nowPlayingViewTracks(2, 200.0), 0);
    fake_->snapshotValue.trackID = "t0";
    fake_->snapshotValue.mediaPosition = -4;
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(text("nowPlayingElapsed"), QStringLiteral("0:00"));
    auto* slider = item("nowPlayingSlider");
    const auto at = [&](double fraction) {
        return slider->mapToScene(QPointF(slider->width() * fraction, slider->height() / 2)).toPoint();
    };
    QTest::mousePress(window_, Qt::LeftButton, {}, at(0.5));
    EXPECT_TRUE(bridge_->isScrubbing());
    // Positions arriving while the thumb is held do not move it.
    fake_->snapshotValue.mediaPosition = 20;
    bridge_->refresh();
    EXPECT_EQ(text("nowPlayingElapsed"), QStringLiteral("1:40"));
    QTest::mouseRelease(window_, Qt::LeftButton, {}, at(0.5));
    ASSERT_EQ(fake_->seeks.size(), 1u);
    EXPECT_NEAR(fake_->seeks.front(), 100.0, 1.0);
    // A value past the end is held at the duration itself.
    bridge_->beginScrub();
    bridge_->scrubTo(900);
    bridge_->endScrub();
    EXPECT_EQ(fake_->seeks.back(), 200.0);

    // A track without a duration: range 0 … 0.001, slider disabled, total 0:00.
    fake_->queue().replace(nowPlayingViewTracks(1, std::nullopt), 0);
    bridge_->refresh();
    EXPECT_DOUBLE_EQ(slider->property("to").toDouble(), 0.001);
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(text("nowPlayingTotal"), QStringLiteral("0:00"));
    // Without a track a drag ends without a seek.
    fake_->queue().clear();
    bridge_->refresh();
    const auto seeks = fake_->seeks.size();
    bridge_->beginScrub();
    bridge_->scrubTo(3);
    bridge_->endScrub();
    EXPECT_EQ(fake_->seeks.size(), seeks);
}

TEST_F(NowPlayingViewWindowTest, QueueRowsNumberFromOneMarkTheCurrentEntryAndClearAllEmpties) {
    fake_->queue().replace(nowPlayingViewTracks(6, 100.0), 2);
    // The library knows the first album only.
    Album known;
    known.id = "al-0";
    known.title = "Lantern Hours";
    fake_->albums.emplace(known.id, known);
    fake_->snapshotValue.trackID = "t2";
    ASSERT_NE(open(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return item("nowPlayingQueueRow_5") != nullptr; }));
    EXPECT_FALSE(item("nowPlayingQueueEmpty")->isVisible());
    auto* row4 = item("nowPlayingQueueRow_4");
    EXPECT_EQ(row4->property("number").toString(), QStringLiteral("5"));
    // Under the title: the album's title, nothing (not its id) when unknown.
    EXPECT_EQ(item("nowPlayingQueueRow_0")->property("albumTitle").toString(), QStringLiteral("Lantern Hours"));
    EXPECT_EQ(row4->property("albumTitle").toString(), QString());
    EXPECT_EQ(testing::firstVisibleItem(row4, QStringLiteral("nowPlayingQueueAlbum")), nullptr);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto name = "nowPlayingQueueRow_" + std::to_string(i);
        EXPECT_EQ(item(name.c_str())->property("isCurrent").toBool(), i == 2);
    }
    screenshot(window_, "queue");
    click("nowPlayingQueueRow_4");
    EXPECT_EQ(fake_->selected, (std::vector<std::int64_t>{4}));
    // The speaker follows the current entry, also while shuffle is on.
    fake_->queue().setShuffle(true);
    fake_->queue().select(4);
    bridge_->refresh();
    EXPECT_TRUE(item("nowPlayingQueueRow_4")->property("isCurrent").toBool());
    EXPECT_FALSE(item("nowPlayingQueueRow_2")->property("isCurrent").toBool());

    EXPECT_TRUE(item("nowPlayingClearAll")->isEnabled());
    click("nowPlayingClearAll");
    EXPECT_EQ(fake_->calls, (std::vector<std::string>{"clearQueue"}));
    EXPECT_TRUE(item("nowPlayingQueueEmpty")->isVisible());
    EXPECT_FALSE(item("nowPlayingClearAll")->isEnabled());
    EXPECT_EQ(text("nowPlayingTitle"), QStringLiteral("Nothing playing"));
}

TEST_F(NowPlayingViewWindowTest, LyricsLoadPerTrackShowOnlyTheCurrentTracksAndTheHighlightFollowsThePosition) {
    fake_->queue().replace(nowPlayingViewTracks(2, 200.0), 0);
    fake_->snapshotValue.trackID = "t0";
    // The previous track's lyrics are still published.
    fake_->lyricsTrack = "t9";
    fake_->documents = {nowPlayingViewLyrics({{1000, "old"}})};
    ASSERT_NE(open(QStringLiteral("lyrics")), nullptr);
    EXPECT_EQ(fake_->lyricsLoads, (std::vector<std::string>{"t0"}));
    EXPECT_TRUE(item("lyricsLoading")->isVisible());
    EXPECT_EQ(text("lyricsLoadingText"), QStringLiteral("Loading lyrics…"));
    EXPECT_EQ(item("lyricsLine_0"), nullptr) << "another track's lines never show";

    // The track's two documents, one under the other.
    fake_->lyricsTrack = "t0";
    fake_->documents = {nowPlayingViewLyrics({{1000, "first"}, {4000, "second"}, {9000, "third"}}),
                        nowPlayingViewLyrics({{std::nullopt, "plain one"}, {std::nullopt, "plain two"}}, false)};
    bridge_->refresh();
    ASSERT_TRUE(waitUntil([&] { return item("lyricsLine_4") != nullptr; }));
    EXPECT_FALSE(item("lyricsLoading")->isVisible());
    struct Row {
        const char* name;
        double position;
        std::vector<bool> active;
    };
    const std::vector<Row> rows{
        {"before the first", 0.5, {false, false, false, false, false}},
        {"first", 1.0, {true, false, false, false, false}},
        {"still the first", 3.999, {true, false, false, false, false}},
        {"second", 4.0, {false, true, false, false, false}},
        {"last to the end", 120, {false, false, true, false, false}},
        {"NaN", kNowPlayingViewNaN, {false, false, false, false, false}},
        {"past the integer range", 1e300, {false, false, false, false, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake_->snapshotValue.mediaPosition = row.position;
        bridge_->refresh();
        EXPECT_EQ(activeLines(5), row.active);
    }
    fake_->snapshotValue.mediaPosition = 4.5;
    bridge_->refresh();
    screenshot(window_, "lyrics-second-line");
    auto* label = item("lyricsLine_1")->childItems().front();
    EXPECT_EQ(label->property("color").value<QColor>().rgba(), window_->property("accent").value<QColor>().rgba());

    // A snapshot of another track marks no line.
    fake_->snapshotValue.trackID = "t1";
    bridge_->refresh();
    EXPECT_EQ(activeLines(5), std::vector<bool>(5, false));

    // The next track: its lyrics load once, "Loading lyrics…" until they are published,
    // then "No lyrics available" for an empty list.
    fake_->queue().select(1);
    bridge_->refresh();
    EXPECT_EQ(fake_->lyricsLoads, (std::vector<std::string>{"t0", "t1"}));
    EXPECT_TRUE(item("lyricsLoading")->isVisible());
    fake_->lyricsTrack = "t1";
    fake_->documents.clear();
    bridge_->refresh();
    EXPECT_EQ(text("lyricsUnavailable", "title"), QStringLiteral("No lyrics available"));
    EXPECT_TRUE(item("lyricsUnavailable")->isVisible());
    // Another panel stops the task; coming back loads again.
    click("nowPlayingPanelPicker_queue");
    click("nowPlayingPanelPicker_lyrics");
    EXPECT_EQ(fake_->lyricsLoads.size(), 3u);
}

TEST_F(NowPlayingViewWindowTest, RelatedTilesAskForTheirCoversPerGenerationAndOpenTheirAlbum) {
    fake_->queue().replace(nowPlayingViewTracks(1, 200.0), 0);
    fake_->album = nowPlayingViewAlbum("al-0", "Low Tide");
    for (int i = 1; i <= 5; ++i)
        fake_->related.push_back(nowPlayingViewAlbum("rel-" + std::to_string(i), "Related " + std::to_string(i)));
    fake_->related[2].coverArtID.reset();
    ASSERT_NE(open(QStringLiteral("related")), nullptr);
    ASSERT_TRUE(waitUntil([&] {
        auto* last = item("nowPlayingRelatedTile_4");
        return last != nullptr && last->width() > 0;
    }));
    EXPECT_FALSE(item("nowPlayingRelatedEmpty")->isVisible());
    const auto tileWidth = item("nowPlayingRelatedTile_0")->width();
    EXPECT_GE(tileWidth, 118);
    EXPECT_LE(tileWidth, 158);
    EXPECT_EQ(fake_->artworkRequests.size(), 5u);
    const auto taskKey = [&](const char* tile) {
        auto* task = item(tile)->findChild<QObject*>(QStringLiteral("nowPlayingRelatedTask"));
        return task ? task->property("key").toString() : QString();
    };
    EXPECT_EQ(taskKey("nowPlayingRelatedTile_0"), QStringLiteral("rel-1|cover-rel-1"));
    EXPECT_EQ(taskKey("nowPlayingRelatedTile_2"), QStringLiteral("rel-3|-"));
    screenshot(window_, "related");

    // A new artwork generation asks for every visible cover again.
    window_->setProperty("generation", 1);
    EXPECT_EQ(fake_->artworkRequests.size(), 10u);
    EXPECT_EQ(fake_->endedRequests.size(), 5u);

    click("nowPlayingRelatedTile_2");
    EXPECT_EQ(window_->property("opened").toStringList(), QStringList{QStringLiteral("rel-3")});
}

/// The view in the running window (no view model yet): layers, minimum
/// size, closing. Opening the album itself needs the view model and is
/// checked with it in the connect wiring tests.
class NowPlayingViewLayerWindowTest : public NowPlayingViewWindowTest {
protected:
    QQuickWindow* openWindow() {
        makeBridge();
        window_ = loadWindow(QUrl(QStringLiteral("qrc:/Nadrel/Views/ContentView.qml")),
                             {{QStringLiteral("shell"), QVariant::fromValue(controller_.get())},
                              {QStringLiteral("nowPlaying"), QVariant::fromValue(bridge_.get())}});
        return window_;
    }
};

TEST_F(NowPlayingViewLayerWindowTest, OpensOverTheLibraryUnderTheBarRaisesTheMinimumAndFadesOnClose) {
    fake_->queue().replace(nowPlayingViewTracks(3, 200.0), 0);
    ASSERT_NE(openWindow(), nullptr);
    auto* view = item("nowPlayingView");
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(window_->minimumWidth(), 940);
    EXPECT_EQ(window_->minimumHeight(), 640);

    controller_->setProperty("isShowingNowPlaying", true);
    ASSERT_TRUE(waitUntil([&] { return view->opacity() == 1; }));
    EXPECT_EQ(window_->minimumWidth(), 1280);
    EXPECT_EQ(window_->minimumHeight(), 760);
    EXPECT_TRUE(waitUntil([&] { return window_->width() >= 1280 && window_->height() >= 760; }));
    // The player bar stays on top of the view.
    auto* bar = item("playerBarLayer");
    EXPECT_GT(bar->z(), view->z());
    const auto image = screenshot(window_, "over-the-library");
    const auto ratio = window_->devicePixelRatio();
    const auto barPoint = bar->mapToScene(QPointF(bar->width() / 2, bar->height() - 4));
    const auto viewPoint = QPointF(20, window_->height() / 2.0);
    EXPECT_FALSE(closeColors(pixelAt(image, static_cast<int>(barPoint.x() * ratio), static_cast<int>(barPoint.y() * ratio)),
                             pixelAt(image, static_cast<int>(viewPoint.x() * ratio), static_cast<int>(viewPoint.y() * ratio))))
        << "the bar is drawn over the view";

    // The close button fades the view out and restores the minimum.
    click("nowPlayingClose");
    EXPECT_FALSE(controller_->property("isShowingNowPlaying").toBool());
    EXPECT_GT(view->opacity(), 0) << "closing fades";
    EXPECT_EQ(window_->minimumWidth(), 940);
    EXPECT_EQ(window_->minimumHeight(), 640);
    EXPECT_TRUE(waitUntil([&] { return !view->isVisible(); }));
}

TEST_F(NowPlayingViewLayerWindowTest, ARelatedAlbumHidesTheViewAtOnce) {
    fake_->queue().replace(nowPlayingViewTracks(1, 200.0), 0);
    fake_->album = nowPlayingViewAlbum("al-0", "Low Tide");
    fake_->related = {nowPlayingViewAlbum("rel-1", "Related 1")};
    ASSERT_NE(openWindow(), nullptr);
    controller_->setProperty("nowPlayingPanel", QStringLiteral("related"));
    controller_->setProperty("isShowingNowPlaying", true);
    auto* view = item("nowPlayingView");
    ASSERT_TRUE(waitUntil([&] { return view->opacity() == 1 && item("nowPlayingRelatedTile_0") != nullptr; }));
    click("nowPlayingRelatedTile_0");
    EXPECT_FALSE(controller_->property("isShowingNowPlaying").toBool());
    EXPECT_EQ(view->opacity(), 0) << "no fade";
    EXPECT_FALSE(view->isVisible());
}

}  // namespace
}  // namespace nadrel

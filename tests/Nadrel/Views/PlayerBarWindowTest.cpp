#include "Nadrel/Views/Bridge/PlayerBarBridge.hpp"
#include "Nadrel/Views/Shell/MainWindowController.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"
#include "tests/Nadrel/Views/WindowTestSupport.hpp"

#include <QTest>

#include <cmath>
#include <limits>

namespace nadrel {
namespace {

using testing::closeColors;
using testing::pixelAt;
using testing::waitUntil;

constexpr const char* kPlayerBarQueueKey = "nadrel.test.player-bar.queue";

/// Stands in for the playback coordinator: a real queue over memory
/// settings, the rest set by the test, actions recorded.
class PlayerBarFakeCoordinator final : public PlayerBarPort {
public:
    explicit PlayerBarFakeCoordinator(Settings& settings) : queue_(settings, kPlayerBarQueueKey) {}

    PlaybackQueue& queue() override { return queue_; }
    PlaybackSession::Snapshot snapshot() const override { return snapshotValue; }
    std::optional<Album> currentAlbum() const override { return album; }
    PlaybackOutputStatus outputStatus() const override { return status; }
    std::optional<PlaybackFormatDisplay> formatDisplay() const override { return display; }
    bool directOutputEnabled() const override { return directOutput; }
    void setDirectOutputEnabled(bool enabled) override { directOutput = enabled; }
    void clearLastDirectOutputFailure() override { lastFailure.reset(); }
    void togglePlayPause() override { calls.emplace_back("togglePlayPause"); }
    void next() override { calls.emplace_back("next"); }
    void previous() override { calls.emplace_back("previous"); }
    void seek(double target) override { seeks.push_back(target); }

    PlaybackSession::Snapshot snapshotValue;
    std::optional<Album> album;
    PlaybackOutputStatus status = PlaybackOutputStatus::standard();
    std::optional<PlaybackFormatDisplay> display;
    bool directOutput = false;
    std::optional<std::string> lastFailure;
    std::vector<std::string> calls;
    std::vector<double> seeks;

private:
    PlaybackQueue queue_;
};

/// Records what the window asks of the view model; nothing here plays.
class PlayerBarWindowModel final : public testing::QuietWindowModel {
public:
    void togglePlayPause() override { ++toggles; }
    int toggles = 0;
};

std::vector<Track> playerBarTracks(int count, std::optional<double> duration) {
    std::vector<Track> tracks;
    for (int i = 0; i < count; ++i) {
        Track track;
        track.id = "t" + std::to_string(i);
        track.albumID = "al1";
        track.serverID = "s1";
        track.title = "Song " + std::to_string(i + 1);
        track.duration = duration;
        tracks.push_back(track);
    }
    return tracks;
}

class PlayerBarViewWindowTest : public testing::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        settings_ = std::make_shared<MemorySettings>();
        setDefaultSettings(settings_);
        fake_ = std::make_unique<PlayerBarFakeCoordinator>(*settings_);
    }
    void TearDown() override {
        WindowTest::TearDown();
        bridge_.reset();
        controller_.reset();
        fake_.reset();
        setDefaultSettings(std::make_shared<MemorySettings>());
    }

    QQuickWindow* open() {
        controller_ = std::make_unique<MainWindowController>(
            model_, MainWindowPresenter::Services{{}, {}, &localization(), [] { return std::vector<std::string>{"en-US"}; },
                                                  nullptr});
        bridge_ = std::make_unique<PlayerBarBridge>(*fake_, *settings_, localization());
        return loadWindowFromText(R"(
import QtQuick
import Nadrel.Views
Window {
    id: root
    required property MainWindowController shell
    required property PlayerBarBridge player
    readonly property color accent: Theme.accent
    width: 1180; height: 76; color: "black"
    BottomPlayerBar { anchors.fill: parent; shell: root.shell; player: root.player }
}
)",
                                  {{QStringLiteral("shell"), QVariant::fromValue(controller_.get())},
                                   {QStringLiteral("player"), QVariant::fromValue(bridge_.get())}});
    }

    QString text(QQuickWindow* window, const char* name, const char* property = "text") {
        auto* object = findObject(window, QLatin1String(name));
        return object ? object->property(property).toString() : QStringLiteral("<missing %1>").arg(name);
    }
    void click(QQuickWindow* window, const char* name) {
        auto* item = find<QQuickItem>(window, name);
        ASSERT_NE(item, nullptr) << name;
        QTest::mouseClick(window, Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    std::shared_ptr<MemorySettings> settings_;
    std::unique_ptr<PlayerBarFakeCoordinator> fake_;
    PlayerBarWindowModel model_;
    std::unique_ptr<MainWindowController> controller_;
    std::unique_ptr<PlayerBarBridge> bridge_;
};

TEST_F(PlayerBarViewWindowTest, NothingPlayingShowsThePlaceholdersAndIgnoresTheQueueButtons) {
    auto* window = open();
    ASSERT_NE(window, nullptr);
    screenshot(window, "nothing-playing");
    EXPECT_EQ(text(window, "playerBarTitle"), QStringLiteral("Nothing playing"));
    EXPECT_EQ(text(window, "playerBarArtworkPlaceholder", "symbol"), QStringLiteral("music.note"));
    EXPECT_EQ(text(window, "playerBarSourceLine"), QStringLiteral("Navidrome · Standard"));
    EXPECT_EQ(text(window, "elapsedTime"), QStringLiteral("0:00"));
    EXPECT_EQ(text(window, "totalTime"), QStringLiteral("0:00"));
    EXPECT_FALSE(find<QQuickItem>(window, "playbackSlider")->isEnabled());
    EXPECT_FALSE(find<QQuickItem>(window, "playerBarOutputLine")->isVisible());
    EXPECT_EQ(text(window, "playPauseButton", "help"), QStringLiteral("Play"));
    click(window, "queueButton");
    click(window, "nowPlayingButton");
    EXPECT_FALSE(controller_->property("isShowingNowPlaying").toBool());
    click(window, "playPauseButton");
    EXPECT_EQ(model_.toggles, 1);
}

TEST_F(PlayerBarViewWindowTest, FakeCoordinatorDrivesLinesButtonsAndDirectOutput) {
    fake_->queue().replace(playerBarTracks(12, 245.0), 0);
    fake_->snapshotValue.state = PlaybackSession::State::playing;
    fake_->snapshotValue.trackID = "t0";
    fake_->snapshotValue.mediaPosition = 3725.4;
    Album album;
    album.id = "al1";
    album.artistName = "Aster Vale";
    fake_->album = album;
    PlaybackFormatDisplay display;
    display.sourceLine = "FLAC · 96 kHz";
    display.outputLine = "Bit-Perfect · 96 kHz";
    display.isBitPerfect = true;
    display.diagnosticSummary = "source=flac";
    fake_->display = display;
    fake_->status = PlaybackOutputStatus::exclusivePCM("DAC", 96000, true);
    fake_->directOutput = true;
    fake_->lastFailure = "busy";
    auto* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(text(window, "playerBarTitle"), QStringLiteral("Song 1"));
    EXPECT_EQ(text(window, "playerBarSourceLine"), QStringLiteral("Aster Vale · FLAC · 96 kHz"));
    auto* output = find<QQuickItem>(window, "playerBarOutputLine");
    EXPECT_TRUE(output->isVisible());
    EXPECT_EQ(output->property("color").value<QColor>().rgba(), window->property("accent").value<QColor>().rgba());
    EXPECT_EQ(text(window, "queueCount"), QStringLiteral("12 tracks"));
    EXPECT_EQ(text(window, "playPauseButton", "help"), QStringLiteral("Pause"));
    EXPECT_EQ(text(window, "directOutputBadge", "symbol"), QStringLiteral("waveform.badge.checkmark"));
    EXPECT_TRUE(find<QQuickItem>(window, "directOutputBadge")->property("accent").toBool());
    EXPECT_EQ(text(window, "directOutputBadge", "help"), QStringLiteral("Bit-Perfect · DAC"));
    // The position is past the duration: shown at the end.
    EXPECT_EQ(text(window, "elapsedTime"), QStringLiteral("4:05"));
    screenshot(window, "bit-perfect");

    // Repeat three times: repeat, repeat.1, repeat in accent, accent, secondary; each press persists.
    int persisted = 0;
    auto subscription = settings_->observe(kPlayerBarQueueKey, [&](const std::optional<SettingValue>&) { ++persisted; });
    const std::vector<std::pair<QString, bool>> expected{
        {QStringLiteral("repeat"), true}, {QStringLiteral("repeat.1"), true}, {QStringLiteral("repeat"), false}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        click(window, "repeatButton");
        EXPECT_EQ(text(window, "repeatButton", "symbol"), expected[i].first);
        EXPECT_EQ(find<QQuickItem>(window, "repeatButton")->property("accent").toBool(), expected[i].second);
        EXPECT_EQ(persisted, static_cast<int>(i + 1));
    }
    click(window, "shuffleButton");
    EXPECT_TRUE(find<QQuickItem>(window, "shuffleButton")->property("accent").toBool());
    EXPECT_EQ(text(window, "shuffleButton", "help"), QStringLiteral("Turn off shuffle"));

    // Direct output off: the setting is written, the failure cleared, nothing restarted.
    click(window, "directOutputBadge");
    EXPECT_EQ(settings_->boolValue("nadrel.directOutput.enabled.v1"), false);
    EXPECT_FALSE(fake_->directOutput);
    EXPECT_FALSE(fake_->lastFailure.has_value());
    EXPECT_TRUE(fake_->calls.empty());
    EXPECT_TRUE(fake_->seeks.empty());
    EXPECT_EQ(text(window, "directOutputBadge", "symbol"), QStringLiteral("waveform.slash"));
    EXPECT_EQ(text(window, "directOutputBadge", "help"),
              QStringLiteral("Enable Direct Output for offline lossless \u2014 Enable Direct Output for offline lossless music"));
    click(window, "nextButton");
    click(window, "previousButton");
    EXPECT_EQ(fake_->calls, (std::vector<std::string>{"next", "previous"}));

    // The track column opens the now-playing view on its queue panel and
    // closes it; the queue button closes it only from the queue panel.
    const auto layer = [&] {
        return std::make_pair(controller_->property("isShowingNowPlaying").toBool(),
                              controller_->property("nowPlayingPanel").toString());
    };
    controller_->setProperty("nowPlayingPanel", QStringLiteral("lyrics"));
    click(window, "nowPlayingButton");
    EXPECT_EQ(layer(), std::make_pair(true, QStringLiteral("queue")));
    click(window, "nowPlayingButton");
    EXPECT_EQ(layer(), std::make_pair(false, QStringLiteral("queue")));
    controller_->setProperty("nowPlayingPanel", QStringLiteral("related"));
    controller_->setProperty("isShowingNowPlaying", true);
    click(window, "queueButton");
    EXPECT_EQ(layer(), std::make_pair(true, QStringLiteral("queue")));
    click(window, "queueButton");
    EXPECT_EQ(layer(), std::make_pair(false, QStringLiteral("queue")));
    EXPECT_EQ(text(window, "queueButton", "help"), QStringLiteral("Play Queue"));
}

TEST_F(PlayerBarViewWindowTest, SourceSuffixFollowsDeliveryAndOutputWithoutAFormat) {
    fake_->queue().replace(playerBarTracks(1, 100.0), 0);
    auto* window = open();
    ASSERT_NE(window, nullptr);
    struct Row {
        const char* name;
        std::optional<DeliveryKind> kind;
        PlaybackOutputStatus status;
        const char* line;
    };
    const std::vector<Row> rows{
        {"offline bit-perfect", DeliveryKind::offline, PlaybackOutputStatus::exclusivePCM("DAC", 44100, true),
         "Navidrome · Offline · Bit-Perfect"},
        {"fallback", DeliveryKind::direct, PlaybackOutputStatus::unavailable(""), "Navidrome · Standard · fallback"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake_->snapshotValue.delivery = ResolvedDelivery{};
        fake_->snapshotValue.delivery->kind = *row.kind;
        fake_->status = row.status;
        bridge_->refresh();
        EXPECT_EQ(text(window, "playerBarSourceLine"), QString::fromUtf8(row.line));
    }
}

TEST_F(PlayerBarViewWindowTest, ScrubberHoldsTheThumbAndSeeksOnceOnRelease) {
    fake_->queue().replace(playerBarTracks(2, 3725.4 * 2), 0);
    fake_->snapshotValue.trackID = "t0";
    fake_->snapshotValue.mediaPosition = 3725.4;
    auto* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(text(window, "elapsedTime"), QStringLiteral("62:05"));
    auto* slider = find<QQuickItem>(window, "playbackSlider");
    ASSERT_TRUE(slider && slider->isEnabled());
    const auto at = [&](double fraction) {
        return slider->mapToScene(QPointF(slider->width() * fraction, slider->height() / 2)).toPoint();
    };
    QTest::mousePress(window, Qt::LeftButton, {}, at(0.25));
    QTest::mouseMove(window, at(0.5));
    const double held = bridge_->position();
    EXPECT_NEAR(held, 3725.4, 3725.4 * 2 / slider->width() + 1e-6);
    // Positions keep arriving; the thumb stays where it is held.
    for (double p : {10.0, std::nan(""), -5.0, std::numeric_limits<double>::infinity()}) {
        fake_->snapshotValue.mediaPosition = p;
        bridge_->refresh();
        EXPECT_EQ(bridge_->position(), held);
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(0.5));
    ASSERT_EQ(fake_->seeks.size(), 1u);
    EXPECT_EQ(fake_->seeks[0], held);
    // Dragged past the end: the seek is clamped to the duration.
    QTest::mousePress(window, Qt::LeftButton, {}, at(0.9));
    bridge_->scrubTo(1e9);
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(0.9));
    ASSERT_EQ(fake_->seeks.size(), 2u);
    EXPECT_EQ(fake_->seeks.back(), 3725.4 * 2);
    // A snapshot of another track reads 0:00; bad positions never show.
    fake_->snapshotValue.trackID = "t1";
    fake_->snapshotValue.mediaPosition = 50;
    bridge_->refresh();
    EXPECT_EQ(text(window, "elapsedTime"), QStringLiteral("0:00"));
    fake_->snapshotValue.trackID = "t0";
    for (double p : {std::nan(""), -1.0, -std::numeric_limits<double>::infinity()}) {
        fake_->snapshotValue.mediaPosition = p;
        bridge_->refresh();
        EXPECT_EQ(text(window, "elapsedTime"), QStringLiteral("0:00"));
    }
}

TEST_F(PlayerBarViewWindowTest, AHalfSecondTrackBoundsTheSliderAtOne) {
    fake_->queue().replace(playerBarTracks(1, 0.5), 0);
    fake_->snapshotValue.trackID = "t0";
    fake_->snapshotValue.mediaPosition = 0.9;
    auto* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(find<QQuickItem>(window, "playbackSlider")->property("to").toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(bridge_->position(), 0.9);
}

TEST_F(PlayerBarViewWindowTest, OneFormatLinePerDisplayChangeAndANewTrackResetsTheScrubber) {
    fake_->queue().replace(playerBarTracks(2, 300.0), 0);
    fake_->snapshotValue.trackID = "t0";
    fake_->snapshotValue.mediaPosition = 100;
    auto* window = open();
    ASSERT_NE(window, nullptr);
    log::ScopedCapture capture;
    PlaybackFormatDisplay display;
    display.sourceLine = "FLAC";
    display.diagnosticSummary = "source=flac rate=96000";
    fake_->display = display;
    bridge_->refresh();
    bridge_->refresh();
    display.diagnosticSummary = "source=flac rate=44100";
    fake_->display = display;
    bridge_->refresh();
    fake_->display.reset();
    bridge_->refresh();
    const auto lines = capture.sink().linesContaining("[format]");
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(capture.lines());
    EXPECT_NE(lines[0].find("rate=96000"), std::string::npos);
    EXPECT_NE(lines[1].find("rate=44100"), std::string::npos);

    // Held at 50 s; the queue moves to the next track: the thumb starts over.
    bridge_->beginScrub();
    bridge_->scrubTo(50);
    EXPECT_EQ(text(window, "elapsedTime"), QStringLiteral("0:50"));
    fake_->queue().select(1);
    fake_->snapshotValue.trackID = "t1";
    fake_->snapshotValue.mediaPosition = 0;
    bridge_->refresh();
    bridge_->endScrub();
    EXPECT_EQ(text(window, "elapsedTime"), QStringLiteral("0:00"));
    EXPECT_EQ(text(window, "playerBarTitle"), QStringLiteral("Song 2"));
}

}  // namespace
}  // namespace nadrel

namespace nadrel {
namespace {

TEST_F(PlayerBarViewWindowTest, ColumnsSizesHelpTextsAndTheTintedDirectOutputSquare) {
    fake_->queue().replace(playerBarTracks(3, 245.0), 0);
    PlaybackFormatDisplay display;
    display.sourceLine = "FLAC · 96 kHz";
    display.outputLine = "Bit-Perfect · 96 kHz";
    display.isBitPerfect = true;
    fake_->display = display;
    fake_->status = PlaybackOutputStatus::exclusivePCM("DAC", 96000, true);
    fake_->directOutput = true;
    auto* window = open();
    ASSERT_NE(window, nullptr);
    const auto item = [&](const char* name) { return find<QQuickItem>(window, name); };
    const auto sceneRect = [&](const char* name) {
        auto* found = item(name);
        return found ? QRectF(found->mapToScene(QPointF(0, 0)), found->size()) : QRectF();
    };

    // Cover 46 with corners of 6; padding 24; a middle column of 580.
    EXPECT_EQ(sceneRect("playerBarArtwork").size(), QSizeF(46, 46));
    EXPECT_EQ(item("playerBarArtwork")->property("radius").toDouble(), 6);
    EXPECT_EQ(item("playerBarCover")->property("radius").toDouble(), 6);
    EXPECT_EQ(sceneRect("playerBarTrackColumn").left(), 24);
    EXPECT_EQ(sceneRect("playerBarMiddleColumn").width(), 580);
    EXPECT_EQ(sceneRect("playerBarOutputColumn").right(), window->width() - 24);
    EXPECT_EQ(item("playPauseButton")->property("size").toInt(), 30);
    EXPECT_EQ(item("elapsedTime")->width(), 34);
    EXPECT_EQ(item("totalTime")->width(), 34);
    // The output line sits in the right column, above the queue count.
    EXPECT_GT(sceneRect("playerBarOutputLine").left(), sceneRect("playerBarMiddleColumn").right());
    EXPECT_LT(sceneRect("playerBarOutputLine").bottom(), sceneRect("queueCount").top() + 0.5);
    EXPECT_EQ(text(window, "previousButton", "help"), QStringLiteral("Previous"));
    EXPECT_EQ(text(window, "nextButton", "help"), QStringLiteral("Next"));

    // Active direct output: the accent at 0.16 on a 26-point square.
    EXPECT_EQ(sceneRect("directOutputBadge").size(), QSizeF(26, 26));
    auto* square = item("directOutputBadgeSquare");
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(square->property("radius").toDouble(), 6);
    const auto tint = square->property("color").value<QColor>();
    EXPECT_TRUE(closeColors(tint, window->property("accent").value<QColor>(), 1));
    EXPECT_NEAR(tint.alphaF(), 0.16, 0.01);
    screenshot(window, "direct-output-active");
    fake_->directOutput = false;
    bridge_->refresh();
    EXPECT_EQ(square->property("color").value<QColor>().alpha(), 0) << "clear while direct output is off";
}

}  // namespace
}  // namespace nadrel

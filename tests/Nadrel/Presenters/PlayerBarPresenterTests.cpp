/*
 * Covers the player bar's texts, buttons, slider and format log as plain functions of track,
 * snapshot and output status. Most tests are tables that pair one input with the exact text or
 * look the bar shows. Two objects keep state between calls: the scrubber, which holds the thumb
 * during a drag and gives out one seek on release, and the format logger, which remembers the last
 * format to write a line only on change. The log test also swaps the process-wide log sink and
 * must put it back.
 */
#include "Nadrel/Presenters/PlaybackFormatLogger.hpp"
#include "Nadrel/Presenters/PlaybackScrubber.hpp"
#include "Nadrel/Presenters/PlaybackTimeText.hpp"
#include "Nadrel/Presenters/PlayerBarPresenter.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nadrel {
namespace {

// Broken values for the time and position tables, where they must end up as a bounded position or
// a fixed text.
constexpr double kPlayerBarNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPlayerBarInf = std::numeric_limits<double>::infinity();
const NadrelLanguage kPlayerBarEnglish = NadrelLanguage::english;

// The title is derived from the id after the id has been moved into the track; reading the
// parameter at that point would give a moved-from string.
Track playerBarTrack(std::string id, std::optional<double> duration) {
    Track track;
    track.id = std::move(id);
    track.title = "Title " + track.id;
    track.duration = duration;
    return track;
}

PlaybackSession::Snapshot playerBarSnapshot(std::optional<std::string> trackID, double position) {
    PlaybackSession::Snapshot snapshot;
    snapshot.trackID = std::move(trackID);
    snapshot.mediaPosition = position;
    return snapshot;
}

// Seconds are rounded down and minutes never roll over into hours: 3725.4 is 62 minutes and 5
// seconds, shown as 62:05. The elapsed text falls back to 0:00 for negative, non-finite or huge
// input.
TEST(PlayerBarPresenterTime, ElapsedAndDurationTexts) {
    struct Row {
        const char* name;
        double seconds;
        const char* elapsed;
    };
    const Row rows[] = {
        {"zero", 0, "0:00"},          {"negative", -3, "0:00"},      {"NaN", kPlayerBarNaN, "0:00"},
        {"infinite", kPlayerBarInf, "0:00"}, {"huge", 1e300, "0:00"}, {"under a minute", 59.9, "0:59"},
        {"a minute", 60, "1:00"},     {"over an hour", 3725.4, "62:05"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PlaybackTimeText::elapsed(row.seconds), row.elapsed);
    }
    EXPECT_EQ(PlaybackTimeText::duration(187.9), "3:07");
    EXPECT_EQ(PlaybackTimeText::duration(3600), "60:00");
    // Zero is a valid duration with a text of its own, while a missing, negative or non-finite one
    // gives null, so callers can tell an unknown length from an empty track.
    EXPECT_EQ(PlaybackTimeText::duration(0), "0:00");
    EXPECT_EQ(PlaybackTimeText::duration(std::nullopt), std::nullopt);
    EXPECT_EQ(PlaybackTimeText::duration(kPlayerBarNaN), std::nullopt);
    EXPECT_EQ(PlaybackTimeText::duration(-1), std::nullopt);
    EXPECT_EQ(PlaybackTimeText::duration(kPlayerBarInf), std::nullopt);
}

TEST(PlayerBarPresenterPosition, PositionFollowsOnlyTheCurrentTrackAndIsClamped) {
    const auto track = std::optional<Track>(playerBarTrack("t1", 200));
    PlaybackScrubber scrubber;
    struct Row {
        const char* name;
        PlaybackSession::Snapshot snapshot;
        double shown;
    };
    // A snapshot that names a different track shows 0, so the old position doesn't appear under a
    // new title. Otherwise the position is held between 0 and 200: plus infinity lands on 200 and
    // minus infinity on 0, while NaN has no nearest end and becomes 0.
    const Row rows[] = {
        {"same track", playerBarSnapshot("t1", 42.5), 42.5},
        {"another track resolving", playerBarSnapshot("t2", 42.5), 0},
        {"past the duration", playerBarSnapshot("t1", 500), 200},
        {"negative", playerBarSnapshot("t1", -4), 0},
        {"NaN", playerBarSnapshot("t1", kPlayerBarNaN), 0},
        {"plus infinity", playerBarSnapshot("t1", kPlayerBarInf), 200},
        {"minus infinity", playerBarSnapshot("t1", -kPlayerBarInf), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PlayerBarPresenter::displayedPosition(scrubber, row.snapshot, track), row.shown);
    }
    // Both without a track count as the same; the bound is at least 1.
    EXPECT_EQ(PlayerBarPresenter::playbackPosition(playerBarSnapshot(std::nullopt, 0.4), std::nullopt), 0.4);
    // The bound does not go below 1, even for a half-second track or a NaN duration.
    EXPECT_EQ(PlayerBarPresenter::upperBound(playerBarTrack("t", 0.5)), 1);
    EXPECT_EQ(PlayerBarPresenter::upperBound(playerBarTrack("t", kPlayerBarNaN)), 1);
    EXPECT_EQ(PlayerBarPresenter::upperBound(std::nullopt), 1);
    EXPECT_FALSE(PlayerBarPresenter::isSliderEnabled(std::nullopt));
    // The slider needs a track with a duration; the bound of 1 alone doesn't enable it.
    EXPECT_FALSE(PlayerBarPresenter::isSliderEnabled(playerBarTrack("t", std::nullopt)));
    EXPECT_EQ(PlayerBarPresenter::totalTimeText(playerBarTrack("t", std::nullopt)), "0:00");
    EXPECT_EQ(PlayerBarPresenter::titleText(std::nullopt, kPlayerBarEnglish), "Nothing playing");
}

TEST(PlayerBarPresenterScrubber, DragHoldsTheThumbAndReleaseSeeksOnceClamped) {
    // At 0.5 seconds the track is shorter than the minimum bound, so the drag below is limited to
    // 1 and not to the duration.
    const auto track = std::optional<Track>(playerBarTrack("t1", 0.5));
    PlaybackScrubber scrubber;
    scrubber.positionChanged(0.2);
    scrubber.beginDrag();
    scrubber.dragTo(7, PlayerBarPresenter::upperBound(track));
    scrubber.positionChanged(0.3);  // playback keeps reporting while held
    // The held thumb wins over the snapshot: the drag to 7 was cut to 1, and the report of 0.3
    // does not move it.
    EXPECT_EQ(PlayerBarPresenter::displayedPosition(scrubber, playerBarSnapshot("t1", 0.3), track), 1);
    EXPECT_EQ(scrubber.endDrag(true), 1.0);
    EXPECT_EQ(scrubber.endDrag(true), std::nullopt);  // one seek per release

    scrubber.beginDrag();
    // Unusable drag targets are made safe on the way in, so NaN and -3 both leave the thumb at 0
    // and can't turn into a seek later.
    scrubber.dragTo(kPlayerBarNaN, 1);
    EXPECT_EQ(scrubber.scrubPosition(), 0);
    scrubber.dragTo(-3, 1);
    EXPECT_EQ(scrubber.scrubPosition(), 0);
    EXPECT_EQ(scrubber.endDrag(false), std::nullopt);  // no track, no seek

    scrubber.positionChanged(0.7);
    // A track change drops the 0.7 left by the previous track, so the thumb starts again at 0.
    scrubber.trackChanged();
    EXPECT_EQ(scrubber.scrubPosition(), 0);
}

// The line has two parts: the artist, or a fixed name when there is no album, and then the source
// format, or a delivery suffix when no format is known.
TEST(PlayerBarPresenterSourceLine, SuffixTableAndSourceFormat) {
    const auto exclusiveBitPerfect = PlaybackOutputStatus::exclusivePCM("USB DAC", 96000, true);
    const auto exclusive = PlaybackOutputStatus::exclusivePCM("USB DAC", 96000, false);
    const auto unavailable = PlaybackOutputStatus::unavailable("");
    const auto standard = PlaybackOutputStatus::standard();
    struct Row {
        std::optional<DeliveryKind> kind;
        PlaybackOutputStatus status;
        const char* suffix;
    };
    // Offline delivery comes first in the suffix and is the only kind that tells Bit-Perfect from
    // Direct. The fallback note appears only when output is unavailable and delivery is not
    // offline; offline with the same status just says Standard.
    const Row rows[] = {
        {DeliveryKind::offline, exclusiveBitPerfect, "Offline · Bit-Perfect"},
        {DeliveryKind::offline, exclusive, "Offline · Direct"},
        {DeliveryKind::offline, unavailable, "Offline · Standard"},
        {DeliveryKind::offline, standard, "Offline · Standard"},
        {DeliveryKind::direct, exclusiveBitPerfect, "Direct"},
        {DeliveryKind::transcoded, exclusive, "Direct"},
        {std::nullopt, unavailable, "Standard · fallback"},
        {DeliveryKind::direct, standard, "Standard"},
        {std::nullopt, standard, "Standard"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.suffix);
        EXPECT_EQ(PlayerBarPresenter::sourceLine(std::nullopt, std::nullopt, row.kind, row.status),
                  std::string("Navidrome · ") + row.suffix);
    }
    Album album;
    album.artistName = "Artist";
    PlaybackFormatDisplay display;
    display.sourceLine = "FLAC 24-bit 96 kHz";
    display.outputLine = "USB DAC 96 kHz";
    display.isBitPerfect = true;
    // A known source format replaces the suffix completely, so offline and standard leave no trace
    // in this text.
    EXPECT_EQ(PlayerBarPresenter::sourceLine(album, display, DeliveryKind::offline, standard),
              "Artist · FLAC 24-bit 96 kHz");
    // An empty format text counts as unknown. The suffix comes back, and the line doesn't end in a
    // bare separator.
    display.sourceLine.clear();
    EXPECT_EQ(PlayerBarPresenter::sourceLine(album, display, DeliveryKind::offline, standard),
              "Artist · Offline · Standard");
    EXPECT_EQ(PlayerBarPresenter::outputLine(display), (PlayerBarPresenter::OutputLine{"USB DAC 96 kHz", true}));
    // An empty output text hides the whole output line, although the bit-perfect flag is still
    // set.
    display.outputLine.clear();
    EXPECT_EQ(PlayerBarPresenter::outputLine(display), std::nullopt);
}

TEST(PlayerBarPresenterCover, TheAlbumsLargeSlotByAlbumIdOrThePlaceholder) {
    EXPECT_EQ(PlayerBarPresenter::cover(std::nullopt), std::nullopt);
    Album album;
    album.serverID = "http://127.0.0.1:4533";
    album.id = "3f0c7a52-9d1e-4a8b-b7f2-1c5e8d9a0b64";
    // Differs from the album id on purpose: a cover keyed by this value would fail the comparison
    // below.
    album.coverArtID = "al-3f0c7a52_0";
    // The slot is keyed by the album's id, as the view model publishes it
    // for the side panel and the now-playing view.
    EXPECT_EQ(PlayerBarPresenter::cover(album),
              (PlayerBarCover{"http://127.0.0.1:4533", "3f0c7a52-9d1e-4a8b-b7f2-1c5e8d9a0b64", 1024}));
}

// Three presses go from off through all and one, back to off. The flag in each look marks the
// button as active; repeat one differs from repeat all by its symbol, as both are active.
TEST(PlayerBarPresenterButtons, RepeatCycleShuffleAndPlayPause) {
    auto mode = PlaybackQueue::RepeatMode::off;
    std::vector<PlayerButtonLook> looks;
    for (int press = 0; press < 3; ++press) {
        mode = PlayerBarPresenter::nextRepeatMode(mode);
        looks.push_back(PlayerBarPresenter::repeatButton(mode, kPlayerBarEnglish));
    }
    EXPECT_EQ(mode, PlaybackQueue::RepeatMode::off);
    EXPECT_EQ(looks[0], (PlayerButtonLook{"repeat", true, "Repeat all"}));
    EXPECT_EQ(looks[1], (PlayerButtonLook{"repeat.1", true, "Repeat one"}));
    EXPECT_EQ(looks[2], (PlayerButtonLook{"repeat", false, "Repeat"}));
    // Shuffle's help names what a press will do, so it reads "Turn off shuffle" while on. Repeat's
    // help names the current mode instead.
    EXPECT_EQ(PlayerBarPresenter::shuffleButton(true, kPlayerBarEnglish),
              (PlayerButtonLook{"shuffle", true, "Turn off shuffle"}));
    EXPECT_EQ(PlayerBarPresenter::shuffleButton(false, kPlayerBarEnglish).help, "Shuffle");
    EXPECT_EQ(PlayerBarPresenter::playPauseButton(PlaybackSession::State::playing).help, "Pause");
    // Buffering is not playing, so the button offers Play, just as it does when paused.
    EXPECT_EQ(PlayerBarPresenter::playPauseButton(PlaybackSession::State::buffering),
              (PlayerButtonLook{"play.circle.fill", false, "Play"}));
    EXPECT_EQ(PlayerBarPresenter::queueCountText(12), "12 tracks");
}

TEST(PlayerBarPresenterDirectOutput, BadgeSymbolAndHelpTables) {
    const std::string dash = " \u2014 ";
    struct Row {
        const char* name;
        bool enabled;
        PlaybackOutputStatus status;
        PlayerButtonLook look;
    };
    // Only exclusive output marks the button active; being switched on is not enough. The off row
    // has a bit-perfect status and still shows the slashed symbol, since the switch is checked
    // before the status. An unavailable reason is appended as it is, so an empty one leaves the
    // help ending in a colon and a space.
    const Row rows[] = {
        {"bit-perfect", true, PlaybackOutputStatus::exclusivePCM("USB DAC", 96000, true),
         {"waveform.badge.checkmark", true, "Bit-Perfect · USB DAC"}},
        {"exclusive", true, PlaybackOutputStatus::exclusivePCM("USB DAC", 44100, false),
         {"waveform", true, "Direct · USB DAC"}},
        {"unavailable", true, PlaybackOutputStatus::unavailable("Device busy"),
         {"waveform", false, "Enable Direct Output for offline lossless: Device busy"}},
        {"unavailable without reason", true, PlaybackOutputStatus::unavailable(""),
         {"waveform", false, "Enable Direct Output for offline lossless: "}},
        {"on, standard", true, PlaybackOutputStatus::standard(),
         {"waveform", false, "Direct Output is on" + dash + "Enable Direct Output for offline lossless music"}},
        {"off", false, PlaybackOutputStatus::exclusivePCM("USB DAC", 96000, true),
         {"waveform.slash", false,
          "Enable Direct Output for offline lossless" + dash + "Enable Direct Output for offline lossless music"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PlayerBarPresenter::directOutputBadge(row.enabled, row.status, kPlayerBarEnglish), row.look);
    }
    // The first argument is the current state, and the result is its opposite, which is also what
    // gets stored. The key is spelled out here so that changing the stored name, which would lose
    // users' saved choice, fails the test.
    MemorySettings settings;
    EXPECT_FALSE(PlayerBarPresenter::toggleDirectOutput(true, settings));
    EXPECT_EQ(settings.boolValue("nadrel.directOutput.enabled.v1"), false);
    EXPECT_TRUE(PlayerBarPresenter::toggleDirectOutput(false, settings));
    EXPECT_EQ(settings.boolValue("nadrel.directOutput.enabled.v1"), true);
}

TEST(PlayerBarPresenterFormatLog, OneLinePerChangeNoneWhenItGoesAway) {
    auto sink = std::make_shared<log::CapturingLogSink>();
    // The sink is shared by the whole process, so the previous one is kept for restoring.
    // Otherwise later tests would go on logging into this one.
    const auto previous = log::sink();
    log::setSink(sink);
    PlaybackFormatDisplay first;
    first.diagnosticSummary = "source=flac rate=96000";
    PlaybackFormatDisplay second = first;
    second.diagnosticSummary = "source=flac rate=44100";
    PlaybackFormatLogger logger;
    // The result says whether a line was written. Repeating the same format writes none, and a
    // null format writes none but clears the memory, so the second format is logged again when it
    // returns. That makes three lines from six updates.
    EXPECT_TRUE(logger.update(first));
    EXPECT_FALSE(logger.update(first));
    EXPECT_TRUE(logger.update(second));
    EXPECT_FALSE(logger.update(std::nullopt));
    EXPECT_FALSE(logger.update(std::nullopt));
    EXPECT_TRUE(logger.update(second));
    // Restored before the assertion on the line count, because a failed ASSERT leaves the test at
    // once and would skip this step.
    log::setSink(previous);
    const auto lines = sink->linesContaining("[format]");
    // Stops here on a wrong count, as the checks below index into the list and would read past its
    // end if it were short.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("rate=96000"), std::string::npos);
    EXPECT_NE(lines[1].find("rate=44100"), std::string::npos);
}

}  // namespace
}  // namespace nadrel

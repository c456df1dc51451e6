/*
 * Checks what the now-playing view shows for a given playback state: the active lyric lines, which
 * lyrics content appears, the delivery line, the scrubber's limits and which panel the bar buttons
 * open. Most cases build a snapshot or status by hand and compare the presenter's answer with a
 * fixed value, without running playback. The scrubber is the exception: it carries a drag from
 * beginDrag through dragTo to endDrag, so those calls must come in that order. Track positions are
 * in seconds while lyric starts and offsets are in milliseconds, which is where the range cases
 * come from.
 */
#include "Nadrel/Presenters/LyricsPresenter.hpp"
#include "Nadrel/Presenters/NowPlayingPresenter.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace nadrel {
namespace {

// NaN compares false with everything, itself included, so a plain min/max clamp can let it
// through; the tables below feed it in on purpose.
constexpr double kNowPlayingNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kNowPlayingInf = std::numeric_limits<double>::infinity();

// Each entry of starts becomes one line with the same text, so only the timing tells lines apart.
// A null start stands for a line without a time stamp.
LyricsDocument nowPlayingLyrics(std::vector<std::optional<std::int64_t>> starts, std::int64_t offset = 0,
                                bool synced = true) {
    LyricsDocument document;
    document.isSynced = synced;
    document.offsetMilliseconds = offset;
    for (const auto& start : starts) document.lines.push_back({start, "line"});
    return document;
}

PlaybackSession::Snapshot nowPlayingSnapshot(std::optional<std::string> trackID, double position) {
    PlaybackSession::Snapshot snapshot;
    snapshot.trackID = std::move(trackID);
    snapshot.mediaPosition = position;
    return snapshot;
}

// The position is turned into milliseconds and the offset subtracted before comparing with the
// starts. With +500, 1.4 s becomes 900 and misses the line at 1000, while 1.5 s becomes exactly
// 1000 and hits it, since a start is inclusive. A line stays active until the line right after it
// starts. If that one has no start, the earlier line stays open, which is why the missing-start
// row expects both 0 and 2.
TEST(LyricsPresenterActiveLine, StartsOffsetsAndBadPositions) {
    const auto three = nowPlayingLyrics({1000, 4000, 9000});
    struct Row {
        const char* name;
        LyricsDocument document;
        PlaybackSession::Snapshot snapshot;
        std::vector<std::size_t> active;
    };
    // Unsynced lyrics, a snapshot for a different or null track, and positions that are not finite
    // or don't fit the integer range all give an empty result. The last row is an overflow case
    // too: 2000 minus the smallest 64-bit value is larger than the type can hold.
    const Row rows[] = {
        {"before the first", three, nowPlayingSnapshot("t1", 0.5), {}},
        {"at the first", three, nowPlayingSnapshot("t1", 1.0), {0}},
        {"just before the second", three, nowPlayingSnapshot("t1", 3.999), {0}},
        {"at the second", three, nowPlayingSnapshot("t1", 4.0), {1}},
        {"last stays active", three, nowPlayingSnapshot("t1", 120), {2}},
        {"offset +500 not yet", nowPlayingLyrics({1000, 4000, 9000}, 500), nowPlayingSnapshot("t1", 1.4), {}},
        {"offset +500", nowPlayingLyrics({1000, 4000, 9000}, 500), nowPlayingSnapshot("t1", 1.5), {0}},
        {"offset -500", nowPlayingLyrics({1000, 4000, 9000}, -500), nowPlayingSnapshot("t1", 0.5), {0}},
        {"missing start", nowPlayingLyrics({1000, std::nullopt, 3000}), nowPlayingSnapshot("t1", 3.5), {0, 2}},
        {"no starts at all", nowPlayingLyrics({std::nullopt, std::nullopt}), nowPlayingSnapshot("t1", 5), {}},
        {"unsynced", nowPlayingLyrics({1000, 4000}, 0, false), nowPlayingSnapshot("t1", 2), {}},
        {"another track", three, nowPlayingSnapshot("t2", 2), {}},
        {"no snapshot track", three, nowPlayingSnapshot(std::nullopt, 2), {}},
        {"empty document", nowPlayingLyrics({}), nowPlayingSnapshot("t1", 2), {}},
        {"NaN position", three, nowPlayingSnapshot("t1", kNowPlayingNaN), {}},
        {"infinite position", three, nowPlayingSnapshot("t1", kNowPlayingInf), {}},
        {"minus infinite position", three, nowPlayingSnapshot("t1", -kNowPlayingInf), {}},
        {"position past the integer range", three, nowPlayingSnapshot("t1", 1e17), {}},
        // 2^63 ms is about 9.22e15 s: just beyond it nothing is active, just inside the last line is.
        {"position just past the integer range", three, nowPlayingSnapshot("t1", 9.3e15), {}},
        {"position just inside the integer range", three, nowPlayingSnapshot("t1", 9.2e15), {2}},
        {"position far below zero", three, nowPlayingSnapshot("t1", -9.3e15), {}},
        {"offset overflowing the subtraction", nowPlayingLyrics({1000}, std::numeric_limits<std::int64_t>::min()),
         nowPlayingSnapshot("t1", 2), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The last argument is the track the lyrics belong to, and the snapshot must name the same
        // one. The result is a list of line indexes because more than one line can be active.
        EXPECT_EQ(LyricsPresenter::activeLines(row.document, row.snapshot, "t1"), row.active);
    }
}

// The arguments are the current track, the track the lyrics were loaded for, and whether there are
// documents. They are judged in that order: no current track wins over everything, then a mismatch
// means loading, and only for matching tracks does the flag decide.
TEST(LyricsPresenterContent, DocumentsShowOnlyForTheCurrentTrack) {
    using C = LyricsPresenter::Content;
    const std::optional<std::string> t1 = "t1";
    const std::optional<std::string> t2 = "t2";
    EXPECT_EQ(LyricsPresenter::content(std::nullopt, t1, true), C::nothingPlaying);
    // The previous track's lyrics never show under a new track, also when no
    // load runs for it yet.
    EXPECT_EQ(LyricsPresenter::content(t2, t1, true), C::loading);
    // Nothing loaded yet also counts as a mismatch, so a false flag reads as loading here rather
    // than as no lyrics.
    EXPECT_EQ(LyricsPresenter::content(t2, std::nullopt, false), C::loading);
    EXPECT_EQ(LyricsPresenter::content(t1, t1, false), C::noLyrics);
    EXPECT_EQ(LyricsPresenter::content(t1, t1, true), C::documents);
}

TEST(NowPlayingPresenterDelivery, DeliveryLineTable) {
    // The last argument says whether output is bit-perfect. The fractional rate of the second
    // status shows that the text drops the fraction, giving 44100 and not 44101.
    const auto bitPerfect = PlaybackOutputStatus::exclusivePCM("USB DAC", 96000.0, true);
    const auto direct = PlaybackOutputStatus::exclusivePCM("USB DAC", 44100.9, false);
    struct Row {
        std::optional<DeliveryKind> kind;
        PlaybackOutputStatus status;
        const char* text;
    };
    // Bit-Perfect is named only for offline delivery; other kinds say Direct for the same status.
    // A null kind is worded like the kinds that are not offline. The reason "busy" does not reach
    // the text. A rate that is NaN, infinite or too large for an integer loses its Hz part, while
    // the device name stays.
    const Row rows[] = {
        {DeliveryKind::offline, bitPerfect, "Offline · Bit-Perfect · USB DAC · 96000 Hz"},
        {DeliveryKind::offline, direct, "Offline · Direct · USB DAC · 44100 Hz"},
        {DeliveryKind::offline, PlaybackOutputStatus::unavailable("busy"), "Offline · Standard fallback"},
        {DeliveryKind::offline, PlaybackOutputStatus::standard(), "Offline · Standard"},
        {DeliveryKind::direct, bitPerfect, "Direct · USB DAC · 96000 Hz"},
        {std::nullopt, PlaybackOutputStatus::unavailable("busy"), "Standard · Direct fallback"},
        {DeliveryKind::transcoded, PlaybackOutputStatus::standard(), "Standard"},
        {DeliveryKind::direct, PlaybackOutputStatus::exclusivePCM("USB DAC", kNowPlayingNaN, true),
         "Direct · USB DAC"},
        {DeliveryKind::direct, PlaybackOutputStatus::exclusivePCM("USB DAC", kNowPlayingInf, true),
         "Direct · USB DAC"},
        {DeliveryKind::direct, PlaybackOutputStatus::exclusivePCM("USB DAC", 1e300, true), "Direct · USB DAC"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(NowPlayingPresenter::deliveryText(row.kind, row.status), row.text);
    }
}

// A missing or negative duration still gives a small positive upper bound, 0.001.
TEST(NowPlayingPresenterScrubber, BoundQueueRowsAndPanels) {
    Track track;
    track.id = "t1";
    EXPECT_EQ(NowPlayingPresenter::upperBound(track), 0.001);  // no duration
    track.duration = -4;
    EXPECT_EQ(NowPlayingPresenter::upperBound(track), 0.001);
    track.duration = 200;
    PlaybackScrubber scrubber;
    // The snapshot's position shows whichever track it names, clamped.
    EXPECT_EQ(NowPlayingPresenter::displayedPosition(scrubber, nowPlayingSnapshot("t9", 250), track), 200);
    // A NaN position can't be clamped to a sensible place, so it shows as 0.
    EXPECT_EQ(NowPlayingPresenter::displayedPosition(scrubber, nowPlayingSnapshot("t1", kNowPlayingNaN), track), 0);
    scrubber.beginDrag();
    // 900 is cut to the 200-second duration during the drag, so the release returns a seek target
    // inside the track.
    NowPlayingPresenter::dragTo(scrubber, 900, track);
    EXPECT_EQ(scrubber.endDrag(true), 200.0);
    // Without a duration the drag is limited to 0, not to the 0.001 of the upper bound: dragging
    // to 3 seeks to 0.0.
    track.duration.reset();
    scrubber.beginDrag();
    NowPlayingPresenter::dragTo(scrubber, 3, track);
    EXPECT_EQ(scrubber.endDrag(true), 0.0);

    // Queue indexes count from zero, row numbers from one.
    EXPECT_EQ(NowPlayingPresenter::queueRowNumberText(4), "5");
    EXPECT_TRUE(NowPlayingPresenter::isCurrentQueueRow(4, 4));
    EXPECT_FALSE(NowPlayingPresenter::isCurrentQueueRow(4, std::nullopt));
    // A negative current index matches no row; it must not be taken for the first one.
    EXPECT_FALSE(NowPlayingPresenter::isCurrentQueueRow(0, -1));
    EXPECT_FALSE(NowPlayingPresenter::isClearAllEnabled(0));
    EXPECT_FALSE(NowPlayingPresenter::showsClearAll(NowPlayingPresenter::Panel::lyrics));
    EXPECT_EQ(NowPlayingPresenter::panelTitle(NowPlayingPresenter::Panel::related, NadrelLanguage::english),
              "Related Albums");
    // The raw value takes no language, unlike the title, so it stays the same when the display
    // language changes.
    EXPECT_EQ(NowPlayingPresenter::panelRawValue(NowPlayingPresenter::Panel::lyrics), "lyrics");
    EXPECT_EQ(NowPlayingPresenter::titleText(std::nullopt, NadrelLanguage::english), "Nothing playing");
    EXPECT_EQ(NowPlayingPresenter::playPauseHelp(PlaybackSession::State::paused, NadrelLanguage::english), "Play");
}

// A layer holds whether the view is shown and which panel it has. With no track, both buttons
// return the hidden layer as it was, including its panel.
TEST(NowPlayingPresenterLayer, BarButtonsOpenCloseAndDoNothingWithoutATrack) {
    using Layer = NowPlayingPresenter::Layer;
    using Panel = NowPlayingPresenter::Panel;
    const Layer hiddenOnLyrics{false, Panel::lyrics};
    EXPECT_EQ(NowPlayingPresenter::afterNowPlayingButton(false, hiddenOnLyrics), hiddenOnLyrics);
    EXPECT_EQ(NowPlayingPresenter::afterQueueButton(false, hiddenOnLyrics), hiddenOnLyrics);
    // Opening moves to the queue panel whatever panel was left behind, while closing keeps the
    // panel that was showing.
    EXPECT_EQ(NowPlayingPresenter::afterNowPlayingButton(true, hiddenOnLyrics), (Layer{true, Panel::queue}));
    EXPECT_EQ(NowPlayingPresenter::afterNowPlayingButton(true, {true, Panel::lyrics}), (Layer{false, Panel::lyrics}));
    // The queue button closes the view only when the queue is already showing; from another panel
    // it switches instead.
    EXPECT_EQ(NowPlayingPresenter::afterQueueButton(true, {true, Panel::related}), (Layer{true, Panel::queue}));
    EXPECT_EQ(NowPlayingPresenter::afterQueueButton(true, {true, Panel::queue}), (Layer{false, Panel::queue}));
}

}  // namespace
}  // namespace nadrel

#include "Nadrel/Artwork/ArtworkDiagnostics.hpp"
#include "Nadrel/Artwork/MainThreadStallMonitor.hpp"
#include "tests/Nadrel/Artwork/ArtworkTestSupport.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using namespace std::chrono_literals;
using testing::VerboseSetting;

struct DiagnosticsTest : ::testing::Test {
    VerboseSetting verbose{true};
    mutable log::ScopedCapture capture;
    FakeClock clock;
    MainThreadStallMonitor stalls{clock};
    ArtworkDiagnostics diagnostics{clock, &stalls};

    std::vector<std::string> artworkLines() const {
        std::vector<std::string> lines;
        for (const auto& entry : capture.sink().entries())
            if (entry.category == "artwork" && entry.subsystem == "com.tarv.nadrel") lines.push_back(entry.text);
        return lines;
    }
};

TEST_F(DiagnosticsTest, SlowLinesAppearFromTheirThresholdsWithTheTimeSinceCreation) {
    clock.advance(1234ms);
    struct Row {
        const char* name;
        std::function<void()> report;
        const char* line;  // null: below the threshold
    };
    const std::vector<Row> rows{
        {"decode 16", [&] { diagnostics.logSlowDecode(16, "k1", "stage=disk"); }, nullptr},
        {"decode 17", [&] { diagnostics.logSlowDecode(17, "k1", "stage=disk"); },
         "[artwork][slow] t=1234ms kind=decode ms=17 lane=- key=k1 stage=disk"},
        {"decode, no stage", [&] { diagnostics.logSlowDecode(40, "k2", ""); },
         "[artwork][slow] t=1234ms kind=decode ms=40 lane=- key=k2"},
        {"queue wait 100", [&] { diagnostics.logSlowQueueWait(100, "foreground", "k"); }, nullptr},
        {"queue wait 101", [&] { diagnostics.logSlowQueueWait(101, "foreground", "k"); },
         "[artwork][slow] t=1234ms kind=queueWait ms=101 lane=foreground key=k"},
        {"network 500", [&] { diagnostics.logSlowNetwork(500, 10, "prefetch", "k"); }, nullptr},
        {"network 501", [&] { diagnostics.logSlowNetwork(501, 2048, "prefetch", "k"); },
         "[artwork][slow] t=1234ms kind=network ms=501 lane=prefetch key=k bytes=2048"},
        {"publish 8", [&] { diagnostics.logSlowPublish(8, "foreground", "k"); }, nullptr},
        {"publish 9", [&] { diagnostics.logSlowPublish(9, "foreground", "k"); },
         "[artwork][slow] t=1234ms kind=publish ms=9 lane=foreground key=k"},
        {"first image 250", [&] { diagnostics.logFirstImage(250, "foreground", "k", "grid"); }, nullptr},
        {"first image 251", [&] { diagnostics.logFirstImage(251, "foreground", "k", "grid"); },
         "[artwork][slow] t=1234ms kind=firstImage ms=251 lane=foreground key=k surface=grid"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        capture.sink().clear();
        row.report();
        const auto lines = artworkLines();
        if (row.line) {
            EXPECT_EQ(lines, std::vector<std::string>{row.line});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    EXPECT_EQ(diagnostics.counters().publishes, 2);

    // Off: no slow line, but failures and generations are always written.
    verbose.set(false);
    capture.sink().clear();
    diagnostics.logSlowDecode(500, "k", "");
    diagnostics.logFailure("prefetch", "k", "http(500)");
    diagnostics.logGeneration(7, "catalogue");
    EXPECT_EQ(artworkLines(), (std::vector<std::string>{"[artwork][failed] t=1234ms lane=prefetch key=k error=http(500)",
                                                        "[artwork] generation=7 reason=catalogue"}));
    // Failures go at the error level, everything else at the default level;
    // a credential in an error text is hidden while "t=" stays readable.
    capture.sink().clear();
    diagnostics.logFailure("foreground", "k", "https://h/rest/getCoverArt?u=ann&t=abc123&s=xyz");
    diagnostics.logGeneration(8, "catalogue");
    const auto entries = capture.sink().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, log::LogLevel::error);
    EXPECT_EQ(entries[0].text, "[artwork][failed] t=1234ms lane=foreground key=k "
                               "error=https://h/rest/getCoverArt?u=<redacted>&t=<redacted>&s=<redacted>");
    EXPECT_EQ(entries[1].level, log::LogLevel::standard);
}

TEST_F(DiagnosticsTest, TheStatisticsLineSummarisesAndResetsTheWindow) {
    diagnostics.emitStats();  // nothing yet: no line, nothing reset
    EXPECT_TRUE(artworkLines().empty());

    diagnostics.setLaneLoad(2, 1, 3, 4, 9);
    diagnostics.recordMemoryHit();
    diagnostics.recordMemoryHit();
    diagnostics.recordDiskHit();
    diagnostics.recordNetworkStarted();
    diagnostics.recordCoalesced();
    diagnostics.recordDrop("prefetch");
    diagnostics.recordCancel("foreground");
    diagnostics.recordMissingCover();
    for (const auto surface : {"grid", "grid", "detail", "artists", "search", "zeta"})
        diagnostics.recordDemand(surface, ArtworkLane::foreground);
    diagnostics.recordDemand("grid", ArtworkLane::prefetch);
    diagnostics.recordSkip("backoff");
    diagnostics.recordRender("");
    diagnostics.recordVisibility("grid", true);
    diagnostics.recordVisibility("grid", false);
    diagnostics.recordVisibility("detail", true);
    for (int ms = 1; ms <= 20; ++ms) diagnostics.logSlowQueueWait(ms, "foreground", "k");
    diagnostics.logSlowDecode(5, "k", "");
    diagnostics.logSlowPublish(3, "foreground", "k");
    diagnostics.logFailure("foreground", "k", "http(500)");
    clock.advance(MainThreadStallMonitor::kIntervalMs * 1ms + 80ms);
    stalls.tick();  // one stall
    capture.sink().clear();
    clock.advance(1000ms);
    diagnostics.emitStats();
    EXPECT_EQ(artworkLines(),
              std::vector<std::string>{
                  "[artwork][stats] t=1105ms fg=2/1 pf=3/4 subs=9 memHit=2 diskHit=1 net=1 coalesced=1 dropped=1 "
                  "cancelled=1 missing=1 failed=1 publishes=1 p95Queue=20ms p95Decode=5ms p95Net=0ms p95Publish=3ms "
                  "p95First=0ms stalls=1 surfaces=grid:3,artists:1,detail:1,search:1 lanes=foreground:6,prefetch:1 "
                  "pub=foreground:1 drop=prefetch:1 cancel=foreground:1 skipped=backoff:1 rendered=:1 "
                  "visibility=detail:1/0,grid:1/1"});
    EXPECT_EQ(diagnostics.counters(), ArtworkDiagnostics::Counters{});
    EXPECT_EQ(diagnostics.gauges(), (ArtworkDiagnostics::Gauges{2, 1, 3, 4, 9}));  // gauges are never reset

    // A window with only coalesced requests, demand, visibility and renders
    // resets them and writes nothing.
    capture.sink().clear();
    diagnostics.recordCoalesced();
    diagnostics.recordDemand("grid", ArtworkLane::foreground);
    diagnostics.recordRender("grid");
    diagnostics.emitStats();
    EXPECT_TRUE(artworkLines().empty());
    EXPECT_EQ(diagnostics.counters().coalesced, 0);

    // Verbose turned off later: ticks still reset, but write nothing.
    verbose.set(false);
    diagnostics.recordMemoryHit();
    diagnostics.emitStats();
    EXPECT_TRUE(artworkLines().empty());
    EXPECT_EQ(diagnostics.counters().memoryHits, 0);
}

TEST_F(DiagnosticsTest, TheStatsTimerExistsOnlyWhenVerboseIsOnAtStart) {
    verbose.set(false);
    ArtworkDiagnostics quiet(clock);
    quiet.startStatsTimer();
    verbose.set(true);  // turned on later: still no timer
    EXPECT_FALSE(quiet.hasStatsTimer());
    EXPECT_EQ(clock.sleepers(), 0);

    ArtworkDiagnostics loud(clock);
    loud.startStatsTimer();
    loud.startStatsTimer();
    EXPECT_TRUE(loud.hasStatsTimer());
    clock.waitForSleepers(1);
    EXPECT_EQ(clock.sleepers(), 1);  // one timer
}

TEST(ArtworkDiagnosticsFunctions, Percentile95TopCountsAndTheSampleCap) {
    using D = ArtworkDiagnostics;
    EXPECT_EQ(D::percentile95({}), 0);
    EXPECT_EQ(D::percentile95({5}), 5);
    std::vector<std::int64_t> hundred;
    for (int i = 0; i < 100; ++i) hundred.push_back(i);
    EXPECT_EQ(D::percentile95(hundred), 95);
    EXPECT_EQ(D::topCounts({}, 3), "-");
    EXPECT_EQ(D::topCounts({{"b", 2}, {"a", 2}, {"c", 5}, {"d", 1}}, 3), "c:5,a:2,b:2");

    // 26 large samples followed by 486 small ones: the 95th percentile is
    // large; 26 more small ones push the large ones out.
    VerboseSetting verbose(false);
    FakeClock clock;
    D diagnostics(clock);
    log::ScopedCapture capture;
    for (int i = 0; i < 26; ++i) diagnostics.logSlowDecode(1000, "k", "");
    for (int i = 0; i < 486; ++i) diagnostics.logSlowDecode(1, "k", "");
    diagnostics.recordMemoryHit();
    verbose.set(true);
    diagnostics.emitStats();
    ASSERT_EQ(capture.sink().linesContaining("p95Decode=1000ms").size(), 1u);
    for (int i = 0; i < 512 + 26; ++i) diagnostics.logSlowDecode(i < 26 ? 1000 : 1, "k", "");
    diagnostics.recordMemoryHit();
    diagnostics.emitStats();
    EXPECT_EQ(capture.sink().linesContaining("p95Decode=1ms").size(), 1u);
}

TEST(MainThreadStallMonitor, LatenessIsAStallASuspensionOrNothing) {
    struct Row {
        std::int64_t gapMs;
        std::int64_t stalls;
        MainThreadStallWindow window;
    };
    const std::vector<Row> rows{
        {75, 0, {}},
        {76, 1, {1, 51, 51, 0}},
        {30'024, 1, {1, 29'999, 29'999, 0}},
        {30'025, 0, {0, 0, 0, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.gapMs);
        MainThreadStallWindow window;
        const bool stall = window.record(row.gapMs - MainThreadStallMonitor::kIntervalMs);
        EXPECT_EQ(stall, row.stalls == 1);
        EXPECT_EQ(window, row.window);
        FakeClock clock;
        MainThreadStallMonitor monitor(clock);
        clock.advance(std::chrono::milliseconds(row.gapMs));
        monitor.tick();
        EXPECT_EQ(monitor.stallCount(), row.stalls);
    }
}

TEST(MainThreadStallMonitor, WindowsWriteAStallOrResumeLineOnlyWhenWorthIt) {
    log::ScopedCapture capture;
    FakeClock clock;
    MainThreadStallMonitor monitor(clock);
    auto tickAfter = [&](std::int64_t ms) {
        clock.advance(std::chrono::milliseconds(ms));
        monitor.tick();
    };
    auto uiLines = [&] {
        std::vector<std::string> lines;
        for (const auto& entry : capture.sink().entries())
            if (entry.category == "ui") lines.push_back(entry.text);
        return lines;
    };
    // Worst 249 ms, no suspension: a silent window.
    tickAfter(274);
    for (int i = 0; i < 390; ++i) tickAfter(25);  // closes the window at 10,024 ms
    EXPECT_TRUE(uiLines().empty());
    EXPECT_EQ(monitor.stallCount(), 1);
    // A gap over 30 s closes the window at once with a resume line.
    tickAfter(40'000);
    EXPECT_EQ(uiLines(), std::vector<std::string>{"[ui][resume] t=50024ms suspensions=1"});
    // Worst 250 ms: the stall line, with the suspension count.
    capture.sink().clear();
    tickAfter(275);
    tickAfter(40'000);
    EXPECT_EQ(uiLines(), std::vector<std::string>{"[ui][stall] t=90299ms window=10s stalls=1 worst=250ms total=250ms "
                                                  "suspensions=1"});
    EXPECT_EQ(capture.sink().entries().back().level, log::LogLevel::error);

    ManualExecutor main;
    FakeClock liveClock;
    MainThreadStallMonitor live(liveClock);
    live.start(main);
    live.start(main);
    EXPECT_TRUE(live.isStarted());
    liveClock.waitForSleepers(1);
    EXPECT_EQ(liveClock.sleepers(), 1);  // one timer
}

}  // namespace
}  // namespace nadrel

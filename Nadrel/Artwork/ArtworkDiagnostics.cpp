/*
 * Collects counts and timing samples of artwork work under one mutex, and a timer thread sums them
 * up in at most one stats line a second. The recording calls add to the current window; emitStats
 * takes that window out under the lock, leaving empty tables behind, and builds its text after
 * releasing it. The load gauges are not cleared but keep the last reported values. Recording goes
 * on with verbose diagnostics off, while stats and slow lines need them on; failure and generation
 * lines are written either way.
 */
#include "Nadrel/Artwork/ArtworkDiagnostics.hpp"

#include "Nadrel/Artwork/MainThreadStallMonitor.hpp"
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Log/Redaction.hpp"

#include <algorithm>
#include <utility>

namespace nadrel {
namespace {

constexpr std::string_view kCategory = "artwork";

// The lines carry their own "t=" field, which a redaction of the whole line
// would hide; the pieces that come from outside (keys, error texts) are
// redacted where the line is built.
void writeLine(const std::string& line, log::LogLevel level = log::LogLevel::standard) noexcept {
    log::write(kLogSubsystem, kCategory, line, level, log::Redaction::doneByWriter);
}

std::string number(std::int64_t value) { return std::to_string(value); }

}  // namespace

// The construction time is the zero point of the "t=" field. A null stalls is allowed and makes
// the stats line report stalls=0.
ArtworkDiagnostics::ArtworkDiagnostics(Clock& clock, const MainThreadStallMonitor* stalls)
    : clock_(clock), stalls_(stalls), sessionStartedAt_(clock.now()) {}

// The timer thread uses this object's clock, mutex and tables, so it must have ended before any
// member is destroyed. If the timer was never started, the thread is not joinable and there is
// nothing to wait for.
ArtworkDiagnostics::~ArtworkDiagnostics() {
    statsTimer_.request_stop();
    if (statsTimer_.joinable()) statsTimer_.join();
}

ArtworkDiagnostics& ArtworkDiagnostics::shared() {
    static ArtworkDiagnostics instance(SteadyClock::shared(), &MainThreadStallMonitor::shared());
    return instance;
}

std::int64_t ArtworkDiagnostics::elapsedMilliseconds() const {
    return static_cast<std::int64_t>(Clock::seconds(clock_.now() - sessionStartedAt_) * 1000.0);
}

// Call with mutex_ held. At the limit the oldest sample makes room, so a busy window's percentile
// describes its latest kSampleLimit samples. Erasing at the front shifts the rest, a cost bounded
// by that limit.
void ArtworkDiagnostics::appendSample(std::vector<std::int64_t>& samples, std::int64_t value) {
    if (samples.size() >= kSampleLimit) samples.erase(samples.begin());
    samples.push_back(value);
}

// Runs the body and sets the activity flag in one hold of the lock, which ends with the macro, so
// the slow lines written afterwards do not block other recorders. The body may hold several
// statements separated by semicolons, but a comma outside parentheses would split it into two
// macro arguments.
#define NADREL_RECORD(body)           \
    do {                              \
        MutexLock lock(mutex_);       \
        body;                         \
        lastWindowHadActivity_ = true; \
    } while (false)

void ArtworkDiagnostics::recordMemoryHit() { NADREL_RECORD(++window_.memoryHits); }
void ArtworkDiagnostics::recordDiskHit() { NADREL_RECORD(++window_.diskHits); }
void ArtworkDiagnostics::recordCoalesced() { NADREL_RECORD(++window_.coalesced); }
void ArtworkDiagnostics::recordNetworkStarted() { NADREL_RECORD(++window_.networkStarted); }
void ArtworkDiagnostics::recordMissingCover() { NADREL_RECORD(++window_.missingCovers); }

void ArtworkDiagnostics::setLaneLoad(std::int64_t activeForeground, std::int64_t queuedForeground,
                                     std::int64_t activePrefetch, std::int64_t queuedPrefetch,
                                     std::int64_t subscribers) {
    // Braces do not shield commas from the preprocessor, hence the parentheses around Gauges{...}.
    // The values replace the previous ones instead of adding to them.
    NADREL_RECORD(gauges_ = (Gauges{activeForeground, queuedForeground, activePrefetch, queuedPrefetch, subscribers}));
}

void ArtworkDiagnostics::recordDrop(std::string_view lane) {
    // The total and the lane's count change under one lock, so emitStats cannot take one without
    // the other.
    NADREL_RECORD(++window_.droppedBeforeStart; ++window_.dropsByLane[std::string(lane)]);
}

void ArtworkDiagnostics::recordCancel(std::string_view lane) {
    NADREL_RECORD(++window_.cancelledInFlight; ++window_.cancelsByLane[std::string(lane)]);
}

void ArtworkDiagnostics::recordSkip(std::string_view reason) { NADREL_RECORD(++skipsByReason_[std::string(reason)]); }
void ArtworkDiagnostics::recordRender(std::string_view surface) {
    NADREL_RECORD(++rendersBySurface_[std::string(surface)]);
}

void ArtworkDiagnostics::recordDemand(std::string_view surface, ArtworkLane lane) {
    NADREL_RECORD(++demandBySurface_[std::string(surface)]; ++demandByLane_[std::string(laneWord(lane))]);
}

void ArtworkDiagnostics::recordVisibility(std::string_view surface, bool visible) {
    // The first report of a surface creates its entry with operator[]; the conditional then picks
    // which of its two counters to increment.
    NADREL_RECORD(auto& entry = visibilityBySurface_[std::string(surface)]; ++(visible ? entry.visible : entry.invisible));
}

// The threshold is the first value that counts as slow: with 17 for decodes, 16 ms writes nothing
// and 17 ms writes a line. Callers record the sample beforehand, so the percentiles include the
// fast steps too. Both tests come before the line is built, which keeps the usual case cheap.
void ArtworkDiagnostics::slowLine(std::string_view kind, std::int64_t milliseconds, std::int64_t threshold,
                                  std::string_view lane, std::string_view key, std::string_view suffix) const {
    if (milliseconds < threshold || !isVerboseDiagnosticsEnabled()) return;
    std::string line = "[artwork][slow] t=" + number(elapsedMilliseconds()) + "ms kind=";
    line += kind;
    line += " ms=" + number(milliseconds) + " lane=";
    line += lane;
    line += " key=";
    line += redactSecrets(key);
    line += suffix;
    writeLine(line);
}

void ArtworkDiagnostics::logSlowDecode(std::int64_t milliseconds, std::string_view key, std::string_view stage) {
    NADREL_RECORD(appendSample(decodeSamples_, milliseconds));
    slowLine("decode", milliseconds, 17, "-", key, stage.empty() ? std::string() : " " + std::string(stage));
}

void ArtworkDiagnostics::logSlowQueueWait(std::int64_t milliseconds, std::string_view lane, std::string_view key) {
    NADREL_RECORD(appendSample(queueWaitSamples_, milliseconds));
    slowLine("queueWait", milliseconds, 101, lane, key, "");
}

void ArtworkDiagnostics::logSlowNetwork(std::int64_t milliseconds, std::int64_t bytes, std::string_view lane,
                                        std::string_view key) {
    NADREL_RECORD(appendSample(networkSamples_, milliseconds));
    slowLine("network", milliseconds, 501, lane, key, " bytes=" + number(bytes));
}

void ArtworkDiagnostics::logSlowPublish(std::int64_t milliseconds, std::string_view lane, std::string_view key) {
    // Of the timed steps, only a publish also raises a counter that emitStats takes as activity;
    // decode, queue-wait, network and first-image samples do not bring about a stats line by
    // themselves.
    NADREL_RECORD(++window_.publishes; ++publishesByLane_[std::string(lane)];
                  appendSample(publishSamples_, milliseconds));
    slowLine("publish", milliseconds, 9, lane, key, "");
}

void ArtworkDiagnostics::logFirstImage(std::int64_t milliseconds, std::string_view lane, std::string_view key,
                                       std::string_view surface) {
    NADREL_RECORD(appendSample(firstImageSamples_, milliseconds));
    slowLine("firstImage", milliseconds, 251, lane, key, " surface=" + std::string(surface));
}

// Written at error level without asking for verbose diagnostics, so failures show in ordinary runs
// too.
void ArtworkDiagnostics::logFailure(std::string_view lane, std::string_view key, std::string_view error) {
    NADREL_RECORD(++window_.failures);
    std::string line = "[artwork][failed] t=" + number(elapsedMilliseconds()) + "ms lane=";
    line += lane;
    line += " key=";
    line += redactSecrets(key);
    line += " error=";
    line += redactSecrets(error);
    writeLine(line, log::LogLevel::error);
}

#undef NADREL_RECORD

void ArtworkDiagnostics::logGeneration(std::int64_t generation, std::string_view reason) {
    writeLine("[artwork] generation=" + number(generation) + " reason=" + std::string(reason));
}

void ArtworkDiagnostics::startStatsTimer() {
    // Tested at the time of the call: if verbose diagnostics are turned on later, this must be
    // called again to get a timer.
    if (!isVerboseDiagnosticsEnabled()) return;
    {
        MutexLock lock(mutex_);
        if (timerStarted_) return;
        // Checked and set in one hold of the lock, so of two simultaneous callers only one goes on
        // to create the thread.
        timerStarted_ = true;
    }
    statsTimer_ = std::jthread([this](std::stop_token stop) {
        auto next = clock_.now();
        for (;;) {
            // Counted from the previous deadline, not from the current time, so the work of
            // emitStats does not add up to a drift: after 30 ms of work, the next tick is still
            // due one second after the last deadline.
            next += std::chrono::seconds(1);
            // A false result ends the thread. The destructor depends on this, as it requests the
            // stop and then joins.
            if (!clock_.sleepUntil(next, stop)) return;
            emitStats();
        }
    });
}

bool ArtworkDiagnostics::hasStatsTimer() const {
    MutexLock lock(mutex_);
    return timerStarted_;
}

// A copy of the window still being filled. Reading it clears nothing, but the counts fall back to
// 0 whenever emitStats takes the window.
ArtworkDiagnostics::Counters ArtworkDiagnostics::counters() const {
    MutexLock lock(mutex_);
    return window_;
}

ArtworkDiagnostics::Gauges ArtworkDiagnostics::gauges() const {
    MutexLock lock(mutex_);
    return gauges_;
}

// Takes its own copy because it sorts. The index is cut to a whole number: 10 samples give 9, the
// largest, and 30 give 28, the second largest. No samples give 0, which reads the same as a real 0
// ms.
std::int64_t ArtworkDiagnostics::percentile95(std::vector<std::int64_t> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto count = samples.size();
    const auto index = std::min(count - 1, static_cast<std::size_t>(static_cast<double>(count) * 0.95));
    return samples[index];
}

// For a:2, b:5, c:2 and n = 2 the result is "b:5,a:2": the tie between a and c goes to the earlier
// key. An empty table gives "-", so the field in the line is never blank.
std::string ArtworkDiagnostics::topCounts(const std::map<std::string, std::int64_t>& table, std::size_t n) {
    std::vector<std::pair<std::string, std::int64_t>> entries(table.begin(), table.end());
    // The map is already in ascending key order; a stable sort keeps it among equal counts.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text;
    for (std::size_t i = 0; i < entries.size() && i < n; ++i) {
        if (!text.empty()) text += ',';
        text += entries[i].first + ":" + number(entries[i].second);
    }
    return text.empty() ? "-" : text;
}

void ArtworkDiagnostics::emitStats() {
    Counters counts;
    Gauges load;
    std::map<std::string, std::int64_t> publishesByLane, skips, renders, demandSurface, demandLane;
    std::map<std::string, Visibility> visibility;
    std::int64_t p95Queue = 0, p95Decode = 0, p95Net = 0, p95Publish = 0, p95First = 0;
    {
        MutexLock lock(mutex_);
        // Ends the ticks that come before anything was recorded. Once a window has been taken,
        // emittedStats_ stays set and idle ticks end at the activity test below instead.
        if (!lastWindowHadActivity_ && !emittedStats_) return;
        // Reading and clearing happen in the same hold of the lock, so a concurrent record falls
        // either in this window or in the next, never in both and never in neither.
        counts = std::exchange(window_, Counters{});
        // Copied, not cleared: the gauges describe the present load, which remains true in a
        // window without a new report.
        load = gauges_;
        publishesByLane = std::exchange(publishesByLane_, {});
        skips = std::exchange(skipsByReason_, {});
        renders = std::exchange(rendersBySurface_, {});
        demandSurface = std::exchange(demandBySurface_, {});
        demandLane = std::exchange(demandByLane_, {});
        visibility = std::exchange(visibilityBySurface_, {});
        // The samples are sorted with the lock held, so recorders wait meanwhile; the sample limit
        // keeps that wait short.
        p95Queue = percentile95(std::exchange(queueWaitSamples_, {}));
        p95Decode = percentile95(std::exchange(decodeSamples_, {}));
        p95Net = percentile95(std::exchange(networkSamples_, {}));
        p95Publish = percentile95(std::exchange(publishSamples_, {}));
        p95First = percentile95(std::exchange(firstImageSamples_, {}));
        emittedStats_ = true;
        lastWindowHadActivity_ = false;
    }
    const auto activity = counts.memoryHits + counts.diskHits + counts.networkStarted + counts.droppedBeforeStart +
                          counts.cancelledInFlight + counts.missingCovers + counts.failures + counts.publishes;
    // Coalesced requests, skips, renders, demand and visibility changes do not count as activity.
    // A window with nothing else writes no line, and its figures, already taken out above, are not
    // carried into the next.
    if (activity < 1) return;
    // Read after mutex_ is released and from the monitor, so this figure is not part of the window
    // taken above.
    const std::int64_t stallCount = stalls_ ? stalls_->stallCount() : 0;
    // Tested only after the window was taken, so windows keep being emptied while verbose
    // diagnostics are off and the first line after turning them on does not include old counts.
    if (!isVerboseDiagnosticsEnabled()) return;

    std::string visibilityText;
    std::size_t shown = 0;
    for (const auto& [surface, counts2] : visibility) {
        // Shows the first four surfaces in name order, not the busiest four as topCounts would. An
        // entry such as grid:3/1 means three changes to visible and one to invisible.
        if (shown++ == 4) break;
        if (!visibilityText.empty()) visibilityText += ',';
        visibilityText += surface + ":" + number(counts2.visible) + "/" + number(counts2.invisible);
    }
    if (visibilityText.empty()) visibilityText = "-";

    // The pairs are active/queued: fg=2/5 is two foreground loads running and five waiting.
    std::string line = "[artwork][stats] t=" + number(elapsedMilliseconds()) + "ms fg=" + number(load.activeForeground) +
                       "/" + number(load.queuedForeground) + " pf=" + number(load.activePrefetch) + "/" +
                       number(load.queuedPrefetch) + " ";
    line += "subs=" + number(load.subscribers) + " memHit=" + number(counts.memoryHits) +
            " diskHit=" + number(counts.diskHits) + " net=" + number(counts.networkStarted) +
            " coalesced=" + number(counts.coalesced) + " ";
    line += "dropped=" + number(counts.droppedBeforeStart) + " cancelled=" + number(counts.cancelledInFlight) +
            " missing=" + number(counts.missingCovers) + " failed=" + number(counts.failures) +
            " publishes=" + number(counts.publishes) + " ";
    line += "p95Queue=" + number(p95Queue) + "ms p95Decode=" + number(p95Decode) + "ms p95Net=" + number(p95Net) +
            "ms p95Publish=" + number(p95Publish) + "ms ";
    line += "p95First=" + number(p95First) + "ms ";
    line += "stalls=" + number(stallCount) + " ";
    line += "surfaces=" + topCounts(demandSurface, 4) + " ";
    line += "lanes=" + topCounts(demandLane, 3) + " ";
    line += "pub=" + topCounts(publishesByLane, 3) + " ";
    line += "drop=" + topCounts(counts.dropsByLane, 3) + " ";
    line += "cancel=" + topCounts(counts.cancelsByLane, 3) + " ";
    line += "skipped=" + topCounts(skips, 3) + " ";
    line += "rendered=" + topCounts(renders, 4) + " ";
    line += "visibility=" + visibilityText;
    writeLine(line);
}

}  // namespace nadrel

// The freshness check: the first decision from the watermark alone, then a
// scan-status probe, then a full sync only when the server's catalogue
// changed or cannot be shown unchanged. Every path that talked to the
// server leaves its result in the freshness file.

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Sync/LibraryFreshnessFile.hpp"
#include "Nadrel/Sync/LibrarySyncCoordinator.hpp"
#include "Platform/Errors/Error.hpp"

#include <limits>

namespace nadrel {
namespace {

using Decision = LibraryFreshnessDecision;
using IdleReason = Decision::IdleReason;
using RefreshReason = Decision::RefreshReason;

// Some servers report the progress of a running scan as the count (0 when
// idle) and no scan date. A count of 0 while the index holds albums of the
// server cannot be the number of songs, so it is no evidence either way.
// The index is only read when the count is 0.
template <typename IndexHoldsAlbums>
bool countIsEvidence(const LibraryScanFacts& facts, IndexHoldsAlbums&& indexHoldsAlbums) {
    return facts.songCount != 0 || !indexHoldsAlbums();
}

// The decision after an answered probe.
Decision secondDecision(const LibraryScanFacts& facts, bool countCounts, const LibraryFreshnessWatermark& watermark,
                        std::int64_t deferredScanRechecks, Date now, const LibraryFreshnessPolicy& policy) {
    if (facts.isScanning) {
        return deferredScanRechecks >= policy.maximumScanRechecks ? Decision::idle(IdleReason::deferredLimitReached)
                                                                  : Decision::idle(IdleReason::serverScanning);
    }
    if (countCounts ? facts.hasChangeEvidence() : facts.lastScan.has_value()) {
        const bool sameCount = !countCounts || facts.songCount == watermark.songCount;
        const bool unchanged = facts.lastScan == watermark.lastScan && sameCount;
        return unchanged ? Decision::idle(IdleReason::serverUnchanged) : Decision::refresh(RefreshReason::serverChanged);
    }
    return watermark.refreshedAt && now.secondsSince(*watermark.refreshedAt) < policy.refreshIntervalWithoutProbe
               ? Decision::idle(IdleReason::probeUnavailable)
               : Decision::refresh(RefreshReason::probeUnavailable);
}

// The file is outside input: a hand-edited count must not overflow.
LibraryFreshnessWatermark withFailureAt(LibraryFreshnessWatermark watermark, Date at) {
    watermark.failedAt = at;
    if (watermark.consecutiveFailures < std::numeric_limits<std::int64_t>::max()) watermark.consecutiveFailures += 1;
    return watermark;
}

}  // namespace

bool LibrarySyncCoordinator::indexHoldsAlbums(const std::string& serverID) const noexcept {
    try {
        return !repository_->database()->albums(std::nullopt, serverID, 1).empty();
    } catch (...) {
        // Unknown: a count of 0 is then not taken as evidence, so the time
        // rule still brings a sync.
        return true;
    }
}

bool LibrarySyncCoordinator::beginFreshnessCheck() {
    MutexLock lock(mutex_);
    if (freshnessCheckInFlight_) return false;
    freshnessCheckInFlight_ = true;
    return true;
}

void LibrarySyncCoordinator::endFreshnessCheck() {
    MutexLock lock(mutex_);
    freshnessCheckInFlight_ = false;
}

LibrarySyncCoordinator::FreshnessOutcome LibrarySyncCoordinator::checkFreshness(
    LibraryRefreshTrigger trigger, std::optional<SavedConnection> savedConnection, std::int64_t deferredScanRechecks,
    const std::shared_ptr<LibrarySyncCancellation>& cancellation, const ProgressCallback& progress,
    std::stop_token stop) {
    const auto start = clock_.now();
    FreshnessOutcome outcome;
    outcome.trigger = trigger;
    outcome.watermark = LibraryFreshnessWatermark::empty();
    if (!beginFreshnessCheck()) {
        outcome.decision = Decision::idle(IdleReason::inFlight);
        return outcome;
    }
    // Cleared on every exit from here, by error too.
    struct InFlight {
        LibrarySyncCoordinator& coordinator;
        ~InFlight() { coordinator.endFreshnessCheck(); }
    } inFlight{*this};

    const auto finish = [&](Decision decision) {
        outcome.decision = decision;
        outcome.durationMilliseconds = millisecondsSince(start);
        return outcome;
    };

    if (!savedConnection) savedConnection = loadSavedConnection();
    if (!savedConnection) return finish(Decision::idle(IdleReason::noSavedServer));
    const auto& connection = *savedConnection;
    const std::string& serverID = connection.server.id;
    const auto record = [&](const LibraryFreshnessWatermark& watermark) {
        recordWatermark(watermark, serverID);
        outcome.watermark = watermark;
    };

    const LibraryFreshnessWatermark read = loadFreshness(*connections_, serverID);
    outcome.watermark = read;
    const Decision first =
        Decision::initial(trigger, read, false, deferredScanRechecks, clock_.wallNow(), freshnessPolicy_);
    if (first.isIdle()) return finish(first);

    Decision decision = first;
    LibraryFreshnessWatermark base = read;
    bool failureAlreadyCounted = false;
    if (first.isProbe()) {
        const auto facts = probeScanStatus(connection.server, connection.credentials, connection.headers, stop);
        const Date now = clock_.wallNow();
        if (!facts) {
            const LibraryFreshnessWatermark failed = withFailureAt(read, now);
            record(failed);
            failureAlreadyCounted = true;
            runtimeLog("freshness", "probe=unanswered trigger=" + std::string(rawValue(trigger)) + " reason=" +
                                        std::string(rawValue(std::get<Decision::ProbeReason>(first.reason()))));
            const bool syncedRecently =
                read.refreshedAt && now.secondsSince(*read.refreshedAt) < freshnessPolicy_.refreshIntervalWithoutProbe;
            if (syncedRecently) return finish(Decision::idle(IdleReason::probeUnavailable));
            decision = Decision::refresh(RefreshReason::probeUnavailable);
            base = failed;
        } else {
            outcome.scan = facts;
            decision = secondDecision(*facts, countIsEvidence(*facts, [&] { return indexHoldsAlbums(serverID); }), read,
                                      deferredScanRechecks, now, freshnessPolicy_);
            LibraryFreshnessWatermark answered = read;
            answered.probedAt = now;
            answered.failedAt.reset();
            answered.consecutiveFailures = 0;
            record(answered);
            base = answered;
            if (decision.isIdle()) {
                try {
                    outcome.session =
                        openSession(connection.server, connection.credentials, connection.headers, stop);
                } catch (const CancellationError&) {
                    throw;
                } catch (...) {
                    // The catalogue is fresh; a window without a live session
                    // still shows it.
                }
                if (decision == Decision::idle(IdleReason::serverScanning)) {
                    outcome.followUp =
                        FreshnessOutcome::FollowUp::recheckScanning(freshnessPolicy_.scanningRecheckInterval);
                }
                return finish(decision);
            }
        }
    }

    std::optional<Result> synced;
    try {
        synced = runSync(connection.server, connection.credentials, connection.headers, false, cancellation, progress,
                         stop);
    } catch (const CancellationError&) {
        // The user (or a newer request) stopped the sync: nothing about the
        // server failed, so the back-off must not grow.
        throw;
    } catch (...) {
        record(failureAlreadyCounted ? base : withFailureAt(base, clock_.wallNow()));
        throw;
    }

    if (!outcome.scan) {
        try {
            outcome.scan = probeScanStatus(connection.server, connection.credentials, connection.headers, stop);
        } catch (const CancellationError&) {
            // The catalogue is committed; record it without facts rather
            // than lose the sync.
        }
    }
    LibraryFreshnessWatermark refreshed = base;
    const Date now = clock_.wallNow();
    refreshed.refreshedAt = now;
    refreshed.probedAt = now;
    refreshed.failedAt.reset();
    refreshed.consecutiveFailures = 0;
    if (outcome.scan) {
        refreshed.lastScan = outcome.scan->lastScan;
        refreshed.songCount = outcome.scan->songCount;
    }
    record(refreshed);
    outcome.session = synced;
    outcome.committed = std::move(synced);
    return finish(decision);
}

}  // namespace nadrel

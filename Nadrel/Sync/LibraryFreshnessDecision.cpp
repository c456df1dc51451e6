/*
 * Decides from stored times and counters alone whether a freshness check asks the server, syncs at
 * once or does nothing, and turns a decision into its log text. The tests in initial() run in
 * order of precedence, so moving one changes which reason wins.
 */
#include "Nadrel/Sync/LibraryFreshnessDecision.hpp"


namespace nadrel {

LibraryFreshnessDecision LibraryFreshnessDecision::initial(LibraryRefreshTrigger trigger,
                                                           const LibraryFreshnessWatermark& watermark,
                                                           bool inFlight, std::int64_t deferredRecheckCount,
                                                           Date now, const LibraryFreshnessPolicy& policy) {
    using Trigger = LibraryRefreshTrigger;
    if (inFlight) return idle(IdleReason::inFlight);
    // Placed before the back-off test, so a user's request is not held up by earlier failures.
    if (trigger == Trigger::manual) return probe(ProbeReason::manual);
    if (watermark.consecutiveFailures > 0 && watermark.failedAt) {
        // Strictly less: a check exactly at the end of the delay goes ahead.
        // A failure time in the future gives a negative elapsed time and keeps
        // backing off until the clock catches up.
        if (now.secondsSince(*watermark.failedAt) < policy.backoffDelay(watermark.consecutiveFailures)) {
            return idle(IdleReason::backingOff);
        }
    }
    if (trigger == Trigger::deferred) {
        // The count is of rechecks already made: with a maximum of 3, counts 0 to 2 probe and 3
        // stays idle.
        return deferredRecheckCount < policy.maximumScanRechecks ? probe(ProbeReason::deferred)
                                                                  : idle(IdleReason::deferredLimitReached);
    }
    // With neither a refresh nor a probe on record, it syncs without probing first.
    if (!watermark.refreshedAt && !watermark.probedAt) return refresh(RefreshReason::neverEstablished);
    if (trigger == Trigger::launch) return probe(ProbeReason::launch);
    if (!watermark.probedAt) return probe(ProbeReason::foreground);
    // Only triggers other than manual, deferred and launch get this far, so those three ignore the
    // interval.
    if (now.secondsSince(*watermark.probedAt) < policy.probeInterval) return idle(IdleReason::checkedRecently);
    return probe(ProbeReason::foreground);
}

std::string LibraryFreshnessDecision::description() const {
    return std::visit(
        [](auto reason) {
            using R = decltype(reason);
            std::string text;
            if constexpr (std::is_same_v<R, ProbeReason>) {
                text = "freshness=probe trigger=";
            } else if constexpr (std::is_same_v<R, RefreshReason>) {
                text = "freshness=refresh reason=";
            } else {
                text = "freshness=idle reason=";
            }
            text += rawValue(reason);
            return text;
        },
        reason_);
}

}  // namespace nadrel

/*
 * Translates the watermark between memory and JSON; both directions must use the same key names,
 * or a saved value is not found again.
 */
#include "Nadrel/Sync/LibraryFreshnessWatermark.hpp"

namespace nadrel {

const LibraryFreshnessWatermark& LibraryFreshnessWatermark::empty() {
    // Built once, on first use, even with several threads calling; callers share this constant by
    // reference.
    static const LibraryFreshnessWatermark value{};
    return value;
}

void to_json(json::Json& out, const LibraryFreshnessWatermark& v) {
    out = json::Json::object();
    json::putOptional(out, "lastScan", v.lastScan);
    json::putOptional(out, "songCount", v.songCount);
    json::putOptional(out, "probedAt", v.probedAt);
    json::putOptional(out, "refreshedAt", v.refreshedAt);
    json::putOptional(out, "failedAt", v.failedAt);
    // Written even when zero, because from_json requires the key.
    json::put(out, "consecutiveFailures", v.consecutiveFailures);
}

void from_json(const json::Json& in, LibraryFreshnessWatermark& v) {
    // Every field is assigned, so a reused v keeps no old value.
    v.lastScan = json::optional<Date>(in, "lastScan");
    v.songCount = json::optional<std::int64_t>(in, "songCount");
    v.probedAt = json::optional<Date>(in, "probedAt");
    v.refreshedAt = json::optional<Date>(in, "refreshedAt");
    v.failedAt = json::optional<Date>(in, "failedAt");
    v.consecutiveFailures = json::required<std::int64_t>(in, "consecutiveFailures");
}

}  // namespace nadrel

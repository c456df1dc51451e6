/*
 * Remembers the last recorded lane of each key with its time, and lets it raise the urgency of
 * later requests until it expires.
 */
#include "Nadrel/ViewModel/ArtworkLaneHints.hpp"

#include <algorithm>
#include <iterator>

namespace nadrel {

std::string ArtworkLaneHints::key(const std::string& serverID, const std::string& itemID) {
    return serverID + "|" + itemID;
}

ArtworkLane ArtworkLaneHints::lane(const std::string& key, ArtworkLane requested, Clock::TimePoint now) const {
    const auto found = hints_.find(key);
    // A hint aged exactly 20 seconds has expired, matching the <= in prune.
    if (found == hints_.end() || now - found->second.recordedAt >= kLifetime) return requested;
    // The smaller raw value is the more urgent lane.
    return std::min(found->second.lane, requested);
}

void ArtworkLaneHints::record(ArtworkLane lane, const std::string& key, Clock::TimePoint now) {
    // Pruning drops only expired hints, so the table can still grow past 1024 while they are
    // fresh.
    if (hints_.size() > kPruneAbove) prune(now);
    hints_[key] = Hint{lane, now};
}

void ArtworkLaneHints::prune(Clock::TimePoint now) {
    const auto cutoff = now - kLifetime;
    std::erase_if(hints_, [cutoff](const auto& entry) { return entry.second.recordedAt <= cutoff; });
}

}  // namespace nadrel

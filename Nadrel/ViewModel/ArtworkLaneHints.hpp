#pragma once

#include "Nadrel/Artwork/ArtworkLane.hpp"
#include "Platform/Concurrency/Clock.hpp"

#include <cstddef>
#include <string>
#include <unordered_map>

namespace nadrel {

/// Recent lane promotions per item ("<serverID>|<id>"). A cell that was
/// promoted to the foreground keeps that urgency for its requests of the
/// next 20 seconds without asking the repository again. Hints are never
/// removed when read; the table is pruned only once it holds more than 1024
/// entries. Main thread only.
class ArtworkLaneHints {
public:
    struct Hint {
        ArtworkLane lane = ArtworkLane::prefetch;
        Clock::TimePoint recordedAt;
    };

    static constexpr Clock::Duration kLifetime = std::chrono::seconds(20);
    static constexpr std::size_t kPruneAbove = 1024;

    /// "<serverID>|<id>"
    static std::string key(const std::string& serverID, const std::string& itemID);

    /// The requested lane, or the hint's lane when it is younger than 20
    /// seconds and more urgent. A hint never makes a lane less urgent.
    ArtworkLane lane(const std::string& key, ArtworkLane requested, Clock::TimePoint now) const;

    /// Prunes first when more than 1024 hints are held, then stores (lane,
    /// now) under the key, replacing an older hint of the key.
    void record(ArtworkLane lane, const std::string& key, Clock::TimePoint now);

    /// Keeps only the hints recorded after now - 20 s.
    void prune(Clock::TimePoint now);

    std::size_t size() const noexcept { return hints_.size(); }
    bool contains(const std::string& key) const { return hints_.count(key) != 0; }
    void clear() noexcept { hints_.clear(); }

private:
    std::unordered_map<std::string, Hint> hints_;
};

}  // namespace nadrel

#pragma once

#include <cstdint>
#include <string>

namespace nadrel {

/// The number of one play attempt (or seek, or re-resolving fallback).
struct PlaybackExecutionEpoch {
    std::uint64_t value = 0;
    bool operator==(const PlaybackExecutionEpoch&) const = default;
    /// "epoch=<value>"
    std::string text() const { return "epoch=" + std::to_string(value); }
};

/// Numbers play attempts; a report stamped with any epoch but the current
/// one is dropped by its receiver. Main thread only.
class PlaybackExecutionAuthority {
public:
    /// A new epoch, now current; logs "execution=<n> state=begin".
    PlaybackExecutionEpoch begin();
    bool isCurrent(PlaybackExecutionEpoch epoch) const noexcept { return epoch.value == current_.value; }
    PlaybackExecutionEpoch current() const noexcept { return current_; }

private:
    PlaybackExecutionEpoch current_;
    std::uint64_t next_ = 0;
};

}  // namespace nadrel

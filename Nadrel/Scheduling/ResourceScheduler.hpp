#pragma once

#include "Nadrel/Scheduling/ResourcePriority.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Mutex.hpp"

#include <chrono>
#include <list>
#include <stop_token>
#include <unordered_map>

namespace nadrel {

/// Keeps background work out of the way of starting playback. Playback marks
/// itself critical; other work calls checkpoint() between its steps and is let
/// through, slowed once, or held until playback is no longer critical. Held
/// work keeps its progress: the checkpoint simply does not return.
///
/// Thread-safe (an actor). The checkpoint sleeps on the injected clock without
/// holding the scheduler's lock, so setPlaybackCritical() and other checkpoints
/// run while callers are held. Each priority's decision is logged (area
/// "scheduler") only when it changes.
class ResourceScheduler {
public:
    static constexpr Clock::Duration kThrottleDelay = std::chrono::milliseconds(120);
    static constexpr Clock::Duration kPauseStep = std::chrono::milliseconds(250);

    explicit ResourceScheduler(Clock& clock = SteadyClock::shared());
    ResourceScheduler(const ResourceScheduler&) = delete;
    ResourceScheduler& operator=(const ResourceScheduler&) = delete;

    /// Sets the mark, forgets every reported decision (so each is logged
    /// again) and logs "playbackCritical=<value>" on every call. Ending the
    /// mark wakes held callers at once instead of at the end of their step.
    void setPlaybackCritical(bool critical);

    bool isPlaybackCritical() const;

    /// Returns when the work may go on. Throws CancellationError at once when
    /// `stop` is already requested, and when it is requested during a sleep
    /// (the sleep ends early). Throws nothing else.
    void checkpoint(ResourcePriority priority, std::stop_token stop);

    /// Logs "owner=<priority> decision=<decision>" unless that decision was
    /// the last one reported for the priority.
    void record(ResourcePriority priority, ResourceDecision decision);

    /// The decision table.
    static ResourceDecision decide(ResourcePriority priority, bool playbackCritical) noexcept;

private:
    Clock& clock_;
    mutable Mutex mutex_;
    bool playbackCritical_ GUARDED_BY(mutex_) = false;
    std::unordered_map<ResourcePriority, ResourceDecision> lastReportedDecision_ GUARDED_BY(mutex_);
    // The wake-up source of every caller held in a pause step; each lives on
    // its caller's stack and is removed before the caller leaves the step.
    std::list<std::stop_source*> pausedCallers_ GUARDED_BY(mutex_);
};

}  // namespace nadrel

#include "Nadrel/Scheduling/ResourceScheduler.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Platform/Errors/Error.hpp"

#include <string>
#include <vector>

namespace nadrel {

ResourceScheduler::ResourceScheduler(Clock& clock) : clock_(clock) {}

ResourceDecision ResourceScheduler::decide(ResourcePriority priority, bool playbackCritical) noexcept {
    if (!playbackCritical) return ResourceDecision::run;
    switch (priority) {
        case ResourcePriority::currentAudio:
        case ResourcePriority::seekAudio:
        case ResourcePriority::visibleArtwork:
            return ResourceDecision::run;
        case ResourcePriority::nextAudio:
        case ResourcePriority::foregroundFreshness:
        case ResourcePriority::userDownload:
            return ResourceDecision::throttle;
        case ResourcePriority::offlineDownload:
        case ResourcePriority::metadataSync:
        case ResourcePriority::nearArtwork:
            break;
    }
    return ResourceDecision::pausePreservingProgress;
}

void ResourceScheduler::setPlaybackCritical(bool critical) {
    std::vector<std::stop_source> toWake;
    {
        MutexLock lock(mutex_);
        playbackCritical_ = critical;
        lastReportedDecision_.clear();
        if (!critical) {
            // Copies share the callers' stop states, so they stay valid after
            // the lock is released even if a caller leaves its step meanwhile.
            for (std::stop_source* source : pausedCallers_) toWake.push_back(*source);
        }
    }
    // Outside the lock: a wake-up runs the sleeper's clock callback.
    for (auto& source : toWake) source.request_stop();
    runtimeLog("scheduler", critical ? "playbackCritical=true" : "playbackCritical=false");
}

bool ResourceScheduler::isPlaybackCritical() const {
    MutexLock lock(mutex_);
    return playbackCritical_;
}

void ResourceScheduler::record(ResourcePriority priority, ResourceDecision decision) {
    {
        MutexLock lock(mutex_);
        auto [it, inserted] = lastReportedDecision_.try_emplace(priority, decision);
        if (!inserted) {
            if (it->second == decision) return;
            it->second = decision;
        }
    }
    std::string line = "owner=";
    line += rawValue(priority);
    line += " decision=";
    line += rawValue(decision);
    runtimeLog("scheduler", line);
}

void ResourceScheduler::checkpoint(ResourcePriority priority, std::stop_token stop) {
    if (stop.stop_requested()) throw CancellationError();
    while (true) {
        const ResourceDecision decision = decide(priority, isPlaybackCritical());
        record(priority, decision);
        if (decision == ResourceDecision::run) return;
        if (decision == ResourceDecision::throttle) {
            if (!clock_.sleepFor(kThrottleDelay, stop)) throw CancellationError();
            return;
        }

        // Held: sleep one step, woken early by the caller's cancellation or by
        // the end of the critical mark, then decide again.
        std::stop_source wake;
        std::list<std::stop_source*>::iterator registration;
        {
            MutexLock lock(mutex_);
            registration = pausedCallers_.insert(pausedCallers_.end(), &wake);
            // The mark may have ended between the decision and this
            // registration; its wake-up would then be lost for a whole step.
            if (!playbackCritical_) wake.request_stop();
        }
        {
            const std::stop_callback forwardCancellation(stop, [&wake] { wake.request_stop(); });
            clock_.sleepUntil(clock_.now() + kPauseStep, wake.get_token());
        }
        {
            MutexLock lock(mutex_);
            pausedCallers_.erase(registration);
        }
        if (stop.stop_requested()) throw CancellationError();
    }
}

}  // namespace nadrel

#pragma once

#include "Platform/Time/Date.hpp"

#include <chrono>
#include <stop_token>

namespace nadrel {

/// Monotonic media clock and timers. Production code takes a Clock& so that
/// tests drive time with FakeClock instead of sleeping.
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    /// Wall-clock time, for dates that are stored or compared with a server's.
    virtual Date wallNow() const = 0;
    /// Blocks until `deadline` or until `stop` is requested. Returns true when
    /// the deadline passed, false when stopped first.
    virtual bool sleepUntil(TimePoint deadline, std::stop_token stop) = 0;

    bool sleepFor(Duration duration, std::stop_token stop) {
        return sleepUntil(now() + duration, std::move(stop));
    }

    /// Seconds between two time points as a double.
    static double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }
    static Duration fromSeconds(double s) {
        return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
    }
};

/// The real clock: std::chrono::steady_clock and the system's wall clock.
class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    Date wallNow() const override { return Date::now(); }
    bool sleepUntil(TimePoint deadline, std::stop_token stop) override;

    /// One process-wide instance for code that has no clock injected.
    static SteadyClock& shared();
};

}  // namespace nadrel

#pragma once

#include <cstdint>

namespace nadrel {

/// The stall statistics of one ten-second window.
struct MainThreadStallWindow {
    static constexpr std::int64_t kStallFromMs = 51;
    static constexpr std::int64_t kSuspensionFromMs = 30'000;

    std::int64_t count = 0;
    std::int64_t worstMs = 0;
    std::int64_t totalMs = 0;
    std::int64_t suspensions = 0;

    /// Counts one tick's lateness; true when it is a stall (51 ms up to
    /// 29,999 ms). Later than that the process was suspended, not stalled.
    bool record(std::int64_t latenessMs) noexcept {
        if (latenessMs < kStallFromMs) return false;
        if (latenessMs >= kSuspensionFromMs) {
            ++suspensions;
            return false;
        }
        ++count;
        if (latenessMs > worstMs) worstMs = latenessMs;
        totalMs += latenessMs;
        return true;
    }
    bool operator==(const MainThreadStallWindow&) const = default;
};

}  // namespace nadrel

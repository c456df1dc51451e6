#pragma once

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace nadrel::testing {

/// Long enough for a loaded machine, short enough that a hang fails the
/// test instead of the whole run.
inline constexpr std::chrono::seconds kWaitBound{20};

/// Polls `condition` until it holds or `bound` passes; false on time-out.
/// For waiting on another thread's progress, never for a time-out to expire.
template <typename Condition>
bool waitUntil(Condition&& condition, std::chrono::steady_clock::duration bound = kWaitBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

/// Whether the tests run in continuous integration (CI=true), where a
/// missing tool or facility is a failure rather than a reason to skip.
inline bool runsInContinuousIntegration() {
    const char* value = std::getenv("CI");
    return value != nullptr && std::string_view(value) == "true";
}

inline ::testing::TestPartResult::Type missingToolResult() {
    return runsInContinuousIntegration() ? ::testing::TestPartResult::kFatalFailure
                                         : ::testing::TestPartResult::kSkip;
}

inline const char* missingToolNote() {
    return runsInContinuousIntegration() ? "CI=true: a missing tool fails the test (scripts/install-deps installs it). "
                                         : "";
}

}  // namespace nadrel::testing

/// Skips the test, or fails it under CI=true; streams a reason like
/// GTEST_SKIP: `NADREL_SKIP_UNLESS_CI() << "ffprobe is not installed";`.
#define NADREL_SKIP_UNLESS_CI()                                                                               \
    return ::testing::internal::AssertHelper(::nadrel::testing::missingToolResult(), __FILE__, __LINE__,      \
                                             ::nadrel::testing::missingToolNote()) = ::testing::Message()

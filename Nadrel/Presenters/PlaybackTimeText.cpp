/*
 * Formats playback seconds as "m:ss": both functions filter out values that cannot be counted
 * before converting to an integer, then share one formatter.
 */
#include "Nadrel/Presenters/PlaybackTimeText.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace nadrel {
namespace {

// Far above any track, far below the range where a double stops fitting an
// integer of seconds.
constexpr double kPlaybackTimeTextMaxSeconds = 1e15;

// Needs a non-negative count, since a negative remainder would print its own minus sign. 187
// splits into 3 and 7, giving "3:07".
std::string minutesAndSeconds(std::int64_t wholeSeconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(wholeSeconds / 60),
                  static_cast<long long>(wholeSeconds % 60));
    return buffer;
}

}  // namespace

std::string PlaybackTimeText::elapsed(double seconds) {
    // Tested before the cast below, because converting NaN or an out-of-range double to an integer
    // is undefined behaviour.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds >= kPlaybackTimeTextMaxSeconds) return "0:00";
    return minutesAndSeconds(static_cast<std::int64_t>(std::floor(seconds)));
}

std::optional<std::string> PlaybackTimeText::duration(std::optional<double> seconds) {
    // Zero passes here, so a track of length 0 reads "0:00" rather than having no text.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds >= kPlaybackTimeTextMaxSeconds) {
        return std::nullopt;
    }
    return minutesAndSeconds(static_cast<std::int64_t>(std::trunc(*seconds)));
}

}  // namespace nadrel

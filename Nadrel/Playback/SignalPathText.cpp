/*
 * Maps letter case byte by byte, touching only ASCII letters, and formats and compares rates
 * without keeping state.
 */
#include "Nadrel/Playback/SignalPathText.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace nadrel::signal_text {

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string wholeNumber(double value) {
    if (!std::isfinite(value)) return "?";
    const double whole = std::trunc(value);
    // Below 9.0e18 the value fits a signed 64-bit integer; larger doubles have at most 309 digits,
    // which the 400-byte buffer holds.
    if (std::fabs(whole) < 9.0e18) return std::to_string(static_cast<std::int64_t>(whole));
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", whole);
    return buffer;
}

// The negated comparison makes a NaN on either side count as different.
bool ratesDiffer(double a, double b) noexcept { return !(std::fabs(a - b) < 0.01); }

}  // namespace nadrel::signal_text

#pragma once

#include <string>
#include <string_view>

// Small text helpers shared by the signal-path types; codec names and the
// diagnostic line are ASCII by construction.
namespace nadrel::signal_text {

std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
/// A rate as a whole number, the fraction dropped ("44100" for 44100.9);
/// "?" for a value that is not finite.
std::string wholeNumber(double value);
/// Rates closer than 0.01 Hz count as the same rate.
bool ratesDiffer(double a, double b) noexcept;

}  // namespace nadrel::signal_text

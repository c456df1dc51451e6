#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorvan {

// Number formatting shared by the technical display texts. Every text uses
// "." as the decimal point whatever the process's C locale says, and no
// conversion here has an undefined result.

/// `value` with `decimals` digits after the point ("%.1f" in the C locale).
std::string fixedDecimalText(double value, int decimals);

/// The value truncated toward zero, in decimal with no fraction ("-0" never
/// appears); none when the value is NaN or infinite.
std::optional<std::string> truncatedIntegerText(double value);

/// The value truncated toward zero as a signed 64-bit integer; values
/// outside that range saturate at its nearer end and NaN gives 0.
std::int64_t saturatingTruncation(double value) noexcept;

/// The DSD rate name of an exact 1-bit rate ("DSD64" for 2822400 Hz ..
/// "DSD512" for 22579200 Hz); "DSD" for any other rate.
std::string dsdRateName(double sampleRate);

}  // namespace sorvan

#include "SorvanCore/LibrarySearch/SVCoreDisplayNumbers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace sorvan {

std::string fixedDecimalText(double value, int decimals) {
    // to_chars with a precision prints what printf("%.*f") prints in the C
    // locale, but never reads LC_NUMERIC (Qt sets it from the environment).
    std::array<char, 400> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return "--";
    return std::string(buffer.data(), result.ptr);
}

std::optional<std::string> truncatedIntegerText(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    // Adding +0.0 turns the -0.0 of a truncated small negative into 0.0.
    return fixedDecimalText(std::trunc(value) + 0.0, 0);
}

std::int64_t saturatingTruncation(double value) noexcept {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(value)) return 0;
    if (value >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    if (value < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::string dsdRateName(double sampleRate) {
    static constexpr std::array<std::pair<double, const char*>, 4> kRates{{
        {2822400.0, "DSD64"},
        {5644800.0, "DSD128"},
        {11289600.0, "DSD256"},
        {22579200.0, "DSD512"},
    }};
    for (const auto& [rate, name] : kRates)
        if (sampleRate == rate) return name;
    return "DSD";
}

}  // namespace sorvan

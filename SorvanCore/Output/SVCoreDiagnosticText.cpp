/*
 * Writes a rate as whole-number text without a cast to an integer type.
 */
#include "SorvanCore/Output/SVCoreDiagnosticText.hpp"

#include <cmath>
#include <cstdio>

namespace sorvan {

std::string wholeNumberText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const double truncated = std::trunc(value);
    // -0.4 truncates to -0.0, which printf would write as "-0".
    if (truncated == 0.0) return "0";
    // The largest finite double has 309 digits, so sign, digits and terminator fit.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", truncated);
    return buffer;
}

}  // namespace sorvan

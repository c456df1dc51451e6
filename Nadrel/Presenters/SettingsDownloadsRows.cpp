/*
 * Builds the download summary of the settings sheet from an album count and a byte total, scaling
 * the bytes in steps of 1,000 and rounding for display.
 */
#include "Nadrel/Presenters/SettingsDownloadsRows.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace nadrel {

std::string SettingsDownloadsRows::byteCountText(std::int64_t bytes) {
    if (bytes <= 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";

    struct Unit {
        const char* name;
        int decimals;
    };
    static constexpr std::array<Unit, 6> kUnits{
        {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    std::size_t unit = 0;
    double scaled = static_cast<double>(bytes) / 1000.0;
    // Stops at the last unit, so the index stays inside the table.
    while (scaled >= 1000.0 && unit + 1 < kUnits.size()) {
        scaled /= 1000.0;
        ++unit;
    }
    auto rounded = [](double value, int decimals) {
        const double factor = std::pow(10.0, decimals);
        return std::floor(value * factor + 0.5) / factor;
    };
    double shown = rounded(scaled, kUnits[unit].decimals);
    // 999,999 bytes is "1 MB", not "1000 KB".
    if (shown >= 1000.0 && unit + 1 < kUnits.size()) {
        ++unit;
        // Rounds again from the unrounded value, since the next unit may keep more decimals. For
        // 999,999 bytes, 999.999 shows as 1000, then 0.999999 MB becomes 1.
        shown = rounded(scaled / 1000.0, kUnits[unit].decimals);
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", kUnits[unit].decimals, shown);
    std::string number(text);
    // Zeros are dropped only after a decimal point; otherwise "100" KB would shrink to "1".
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + kUnits[unit].name;
}

std::string SettingsDownloadsRows::offlineSummary(std::int64_t albumCount, std::int64_t bytes) {
    return std::to_string(albumCount < 0 ? 0 : albumCount) + " albums \u00B7 " + byteCountText(bytes);
}

}  // namespace nadrel

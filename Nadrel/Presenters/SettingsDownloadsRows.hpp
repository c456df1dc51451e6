#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nadrel {

/// What the downloads section of the settings sheet shows beside its
/// buttons: the offline summary line and when Remove All may be pressed.
struct SettingsDownloadsRows {
    /// A byte count as a file size in decimal units (1 KB = 1,000 bytes):
    /// "Zero KB", "1 byte", "532 bytes", "12 KB", "1.2 MB", "1.23 GB".
    /// Kilobytes are whole, megabytes keep one decimal and larger units two,
    /// trailing zeros dropped; a rounding that reaches 1,000 moves to the
    /// next unit. Negative counts read as zero.
    static std::string byteCountText(std::int64_t bytes);

    /// "3 albums · 1.2 GB" (a middle dot between spaces).
    static std::string offlineSummary(std::int64_t albumCount, std::int64_t bytes);

    /// Remove All Offline Music needs at least one album.
    static bool removeAllEnabled(std::int64_t albumCount) noexcept { return albumCount > 0; }
};

}  // namespace nadrel

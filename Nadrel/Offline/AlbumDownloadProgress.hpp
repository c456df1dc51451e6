#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

/// The progress of one album download, as the views show it.
struct AlbumDownloadProgress {
    int completedTracks = 0;  // downloaded now or found already staged
    int totalTracks = 0;
    /// Size of the whole album; absent while a counted track has no size.
    std::optional<std::int64_t> expectedBytes;
    /// Bytes of finished tracks plus bytes of tracks in progress.
    std::int64_t receivedBytes = 0;

    bool operator==(const AlbumDownloadProgress&) const = default;

    /// "0%" to "100%": received over expected, limited to 0...1, rounded to
    /// the nearest whole percent (halves away from zero). None without an
    /// expected size of at least one byte.
    std::optional<std::string> percentText() const;
};

}  // namespace nadrel

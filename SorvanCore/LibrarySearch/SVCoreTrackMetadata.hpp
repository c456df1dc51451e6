#pragma once

#include <optional>
#include <string>

namespace sorvan {

/// The descriptive facts of a track being played. URLs are absolute address
/// texts.
struct SVCoreTrackMetadata {
    std::string title;
    std::string artist;
    std::string album;
    std::optional<std::string> albumArtist;
    std::optional<std::string> artworkURL;
    /// Seconds.
    double duration = 0;
    std::optional<std::string> sourceURL;

    bool operator==(const SVCoreTrackMetadata&) const = default;
};

}  // namespace sorvan

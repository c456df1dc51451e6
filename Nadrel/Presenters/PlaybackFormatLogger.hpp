#pragma once

#include "Nadrel/Playback/PlaybackFormatDisplay.hpp"

#include <optional>

namespace nadrel {

/// Writes one "format" line, whatever the verbose setting, each time the
/// player bar's format display changes to a new display; the display going
/// away writes nothing. Main thread only.
class PlaybackFormatLogger {
public:
    /// Returns whether a line was written.
    bool update(const std::optional<PlaybackFormatDisplay>& display);

private:
    std::optional<PlaybackFormatDisplay> last_;
};

}  // namespace nadrel

/*
 * Turns received and expected byte counts into the whole-percent text of a download.
 */
#include "Nadrel/Offline/AlbumDownloadProgress.hpp"

#include <algorithm>
#include <cmath>

namespace nadrel {

std::optional<std::string> AlbumDownloadProgress::percentText() const {
    if (!expectedBytes || *expectedBytes < 1) return std::nullopt;
    // One of 8 bytes gives 12.5, shown as "13%"; surplus bytes stay at "100%".
    const double ratio =
        std::clamp(static_cast<double>(receivedBytes) / static_cast<double>(*expectedBytes), 0.0, 1.0);
    // std::round rounds halves away from zero.
    return std::to_string(static_cast<int>(std::round(ratio * 100.0))) + "%";
}

}  // namespace nadrel

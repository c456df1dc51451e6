#pragma once

#include "Platform/Json/EnumText.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace sorvan {

/// Whether a track's file can be played here (see
/// SVCoreLibraryTrack::availability).
enum class SVCoreTrackAvailability { available, unavailable };

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::SVCoreTrackAvailability> {
    static constexpr std::array cases{
        std::pair{sorvan::SVCoreTrackAvailability::available, std::string_view("available")},
        std::pair{sorvan::SVCoreTrackAvailability::unavailable, std::string_view("unavailable")},
    };
};

namespace sorvan {

/// The case whose raw text is exactly `text` (case-sensitive); none otherwise.
inline std::optional<SVCoreTrackAvailability> trackAvailabilityFromRawValue(std::string_view text) {
    return nadrel::fromRawValue<SVCoreTrackAvailability>(text);
}

}  // namespace sorvan

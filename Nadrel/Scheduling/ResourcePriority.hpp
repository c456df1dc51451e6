#pragma once

#include "Platform/Json/EnumText.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace nadrel {

/// Who is asking to go on; the raw values are also the sort order (the most
/// urgent first).
enum class ResourcePriority : std::int32_t {
    currentAudio = 0,
    seekAudio = 1,
    nextAudio = 2,
    foregroundFreshness = 3,
    visibleArtwork = 4,
    userDownload = 5,
    offlineDownload = 6,
    metadataSync = 7,
    nearArtwork = 8,
};

/// The priority with that raw value; none outside 0...8.
constexpr std::optional<ResourcePriority> resourcePriority(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 8) return std::nullopt;
    return static_cast<ResourcePriority>(rawValue);
}

/// What a checkpoint does with its caller. The scheduler never chooses `cancel`.
enum class ResourceDecision { run, throttle, pausePreservingProgress, cancel };

template <>
struct EnumText<ResourcePriority> {
    static constexpr std::array cases{
        std::pair{ResourcePriority::currentAudio, std::string_view("currentAudio")},
        std::pair{ResourcePriority::seekAudio, std::string_view("seekAudio")},
        std::pair{ResourcePriority::nextAudio, std::string_view("nextAudio")},
        std::pair{ResourcePriority::foregroundFreshness, std::string_view("foregroundFreshness")},
        std::pair{ResourcePriority::visibleArtwork, std::string_view("visibleArtwork")},
        std::pair{ResourcePriority::userDownload, std::string_view("userDownload")},
        std::pair{ResourcePriority::offlineDownload, std::string_view("offlineDownload")},
        std::pair{ResourcePriority::metadataSync, std::string_view("metadataSync")},
        std::pair{ResourcePriority::nearArtwork, std::string_view("nearArtwork")},
    };
};

template <>
struct EnumText<ResourceDecision> {
    static constexpr std::array cases{
        std::pair{ResourceDecision::run, std::string_view("run")},
        std::pair{ResourceDecision::throttle, std::string_view("throttle")},
        std::pair{ResourceDecision::pausePreservingProgress, std::string_view("pausePreservingProgress")},
        std::pair{ResourceDecision::cancel, std::string_view("cancel")},
    };
};

}  // namespace nadrel

#pragma once

#include "Platform/Crypto/Uuid.hpp"

#include <cstdint>
#include <string_view>

namespace nadrel {

/// How urgent a load is; the smaller raw value is the more urgent.
enum class ArtworkLane : std::int32_t { foreground = 0, prefetch = 1 };

constexpr std::string_view laneWord(ArtworkLane lane) noexcept {
    return lane == ArtworkLane::foreground ? "foreground" : "prefetch";
}

/// The identity of one waiting request.
struct ArtworkConsumer {
    Uuid id = Uuid::random();
    bool operator==(const ArtworkConsumer&) const = default;
};

}  // namespace nadrel

template <>
struct std::hash<nadrel::ArtworkConsumer> {
    std::size_t operator()(const nadrel::ArtworkConsumer& consumer) const noexcept {
        return std::hash<nadrel::Uuid>{}(consumer.id);
    }
};

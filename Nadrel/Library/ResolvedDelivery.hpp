/*
 * Describes how a playback attempt gets its audio: the kind of delivery, the way to seek in it and
 * the transport that carries it. The three choices are separate enums, and the struct does not
 * check that they fit together, so whoever fills it must choose a consistent set.
 */
#pragma once

#include "Platform/Json/EnumText.hpp"

#include <cstdint>

namespace nadrel {

enum class DeliveryKind { direct, transcoded, offline };
enum class SeekStrategy { byteRange, serverTimeOffset, localFile, unsupported };
enum class TransportStrategy { rangeResourceLoader, serverOffsetStream, localFileURL };

// The texts repeat the enumerator names; an added enumerator needs its own row, here and in the
// two tables below.
template <>
struct EnumText<DeliveryKind> {
    static constexpr std::array cases{
        std::pair{DeliveryKind::direct, std::string_view("direct")},
        std::pair{DeliveryKind::transcoded, std::string_view("transcoded")},
        std::pair{DeliveryKind::offline, std::string_view("offline")},
    };
};

template <>
struct EnumText<SeekStrategy> {
    static constexpr std::array cases{
        std::pair{SeekStrategy::byteRange, std::string_view("byteRange")},
        std::pair{SeekStrategy::serverTimeOffset, std::string_view("serverTimeOffset")},
        std::pair{SeekStrategy::localFile, std::string_view("localFile")},
        std::pair{SeekStrategy::unsupported, std::string_view("unsupported")},
    };
};

template <>
struct EnumText<TransportStrategy> {
    static constexpr std::array cases{
        std::pair{TransportStrategy::rangeResourceLoader, std::string_view("rangeResourceLoader")},
        std::pair{TransportStrategy::serverOffsetStream, std::string_view("serverOffsetStream")},
        std::pair{TransportStrategy::localFileURL, std::string_view("localFileURL")},
    };
};

/// How one playback attempt delivers its track.
struct ResolvedDelivery {
    // The defaults describe a direct delivery sought by byte range, with a timeline that starts at
    // media second 0.
    DeliveryKind kind = DeliveryKind::direct;
    SeekStrategy seekStrategy = SeekStrategy::byteRange;
    TransportStrategy transportStrategy = TransportStrategy::rangeResourceLoader;
    std::int64_t generation = 0;
    // With an origin of 30, second 5 of the delivery is second 35 of the media.
    double deliveryTimelineOrigin = 0;  // media seconds at which this delivery's timeline starts

    // Compares every field, so deliveries that differ only in generation are unequal; the origin
    // is compared exactly, without tolerance.
    bool operator==(const ResolvedDelivery&) const = default;
};

}  // namespace nadrel

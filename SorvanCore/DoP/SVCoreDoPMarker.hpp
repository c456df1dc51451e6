#pragma once

#include "Platform/Json/JsonCoding.hpp"

#include <cstdint>
#include <optional>

namespace sorvan {

/// The marker byte of a DoP word (bits 23-16 of the 24-bit sample). A DoP
/// receiver recognises the stream by consecutive frames alternating 0x05 and
/// 0xFA, so the two values are the whole alphabet.
enum class SVCoreDoPMarker : std::uint8_t {
    marker05 = 0x05,
    markerFA = 0xFA,
};

constexpr std::uint8_t rawValue(SVCoreDoPMarker marker) noexcept {
    return static_cast<std::uint8_t>(marker);
}

/// Any byte other than 0x05 or 0xFA makes no marker.
constexpr std::optional<SVCoreDoPMarker> doPMarkerFromRawValue(int raw) noexcept {
    if (raw == 0x05) return SVCoreDoPMarker::marker05;
    if (raw == 0xFA) return SVCoreDoPMarker::markerFA;
    return std::nullopt;
}

constexpr SVCoreDoPMarker toggled(SVCoreDoPMarker marker) noexcept {
    return marker == SVCoreDoPMarker::marker05 ? SVCoreDoPMarker::markerFA : SVCoreDoPMarker::marker05;
}

/// The marker alternation of one stream, carried by the caller from chunk to
/// chunk so that packing in pieces never breaks the 05/FA sequence.
struct SVCoreDoPEncodeState {
    SVCoreDoPMarker nextMarker = SVCoreDoPMarker::marker05;

    /// The state that packing `frames` frames leaves: an odd positive count
    /// toggles the marker; zero, even and negative counts leave it.
    constexpr void advance(std::int64_t frames) noexcept {
        if (frames > 0 && frames % 2 == 1) nextMarker = toggled(nextMarker);
    }

    bool operator==(const SVCoreDoPEncodeState&) const = default;
};

// JSON: the marker as its number, the state as {"nextMarker": n}. A number
// that is neither 5 nor 250 refuses the value.
void to_json(nadrel::json::Json& json, const SVCoreDoPMarker& marker);
void from_json(const nadrel::json::Json& json, SVCoreDoPMarker& marker);
void to_json(nadrel::json::Json& json, const SVCoreDoPEncodeState& state);
void from_json(const nadrel::json::Json& json, SVCoreDoPEncodeState& state);

}  // namespace sorvan

#pragma once

#include "Platform/Json/EnumText.hpp"
#include "Platform/Json/JsonCoding.hpp"

namespace sorvan {

/// The kind of path sound takes to leave the machine. The raw texts are
/// case-sensitive and are also the kind's text wherever a kind is written
/// into a string (chain signatures, output profile identifiers, preset
/// fingerprints).
enum class AudioRouteKind { builtIn, bluetooth, usbDAC, airPlay, displayAudio, unknown };

void to_json(nadrel::json::Json& out, AudioRouteKind value);
void from_json(const nadrel::json::Json& in, AudioRouteKind& value);

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::AudioRouteKind> {
    static constexpr std::array cases{
        std::pair{sorvan::AudioRouteKind::builtIn, std::string_view("builtIn")},
        std::pair{sorvan::AudioRouteKind::bluetooth, std::string_view("bluetooth")},
        std::pair{sorvan::AudioRouteKind::usbDAC, std::string_view("usbDAC")},
        std::pair{sorvan::AudioRouteKind::airPlay, std::string_view("airPlay")},
        std::pair{sorvan::AudioRouteKind::displayAudio, std::string_view("displayAudio")},
        std::pair{sorvan::AudioRouteKind::unknown, std::string_view("unknown")},
    };
};

template <>
struct std::hash<sorvan::AudioRouteKind> {
    std::size_t operator()(sorvan::AudioRouteKind value) const noexcept {
        return std::hash<std::string_view>()(nadrel::rawValue(value));
    }
};

#pragma once

#include "Platform/Hash/HashBuilder.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

/// Format of a track or album as the server reports it; every field may be
/// absent, so an empty JSON object is a valid value.
struct AudioFormatFacts {
    std::optional<std::string> codec;
    std::optional<std::int64_t> sampleRate;  // Hz
    std::optional<std::int64_t> bitDepth;
    std::optional<std::int64_t> channels;

    bool operator==(const AudioFormatFacts&) const = default;
};

void to_json(json::Json& out, const AudioFormatFacts& value);
void from_json(const json::Json& in, AudioFormatFacts& value);

}  // namespace nadrel

template <>
struct std::hash<nadrel::AudioFormatFacts> {
    std::size_t operator()(const nadrel::AudioFormatFacts& v) const noexcept {
        return nadrel::HashBuilder().add(v.codec).add(v.sampleRate).add(v.bitDepth).add(v.channels).value();
    }
};

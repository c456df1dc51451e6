#pragma once

#include "Nadrel/Library/AudioFormatFacts.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

/// A track of an album, keyed by (serverID, id). Disc and track numbers are
/// required in JSON.
struct Track {
    std::string id;
    std::string albumID;
    std::string serverID;
    std::string title;
    std::int64_t discNumber = 0;
    std::int64_t trackNumber = 0;
    std::optional<double> duration;  // seconds
    std::optional<AudioFormatFacts> sourceFormat;
    std::optional<std::int64_t> byteSize;

    bool operator==(const Track&) const = default;
};

void to_json(json::Json& out, const Track& value);
void from_json(const json::Json& in, Track& value);

}  // namespace nadrel

template <>
struct std::hash<nadrel::Track> {
    std::size_t operator()(const nadrel::Track& v) const noexcept {
        return nadrel::HashBuilder()
            .add(v.id).add(v.albumID).add(v.serverID).add(v.title).add(v.discNumber).add(v.trackNumber)
            .add(v.duration).add(v.sourceFormat).add(v.byteSize)
            .value();
    }
};

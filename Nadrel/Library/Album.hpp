#pragma once

#include "Nadrel/Library/AudioFormatFacts.hpp"
#include "Platform/Time/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// A catalogue album, keyed by (serverID, id). "genres" is required in JSON
/// (it may be an empty list).
struct Album {
    std::string id;
    std::string serverID;
    std::string title;
    std::optional<std::string> artistID;
    std::string artistName;
    std::optional<std::int64_t> year;
    std::vector<std::string> genres;
    std::optional<std::string> coverArtID;
    std::int64_t songCount = 0;
    std::optional<double> duration;  // seconds
    std::optional<Date> updatedAt;
    std::optional<std::string> offlineManifestID;
    std::optional<AudioFormatFacts> sourceFormat;

    bool operator==(const Album&) const = default;
};

void to_json(json::Json& out, const Album& value);
void from_json(const json::Json& in, Album& value);

}  // namespace nadrel

template <>
struct std::hash<nadrel::Album> {
    std::size_t operator()(const nadrel::Album& v) const noexcept {
        nadrel::HashBuilder h;
        h.add(v.id).add(v.serverID).add(v.title).add(v.artistID).add(v.artistName).add(v.year).add(v.genres);
        h.add(v.coverArtID).add(v.songCount).add(v.duration);
        h.add(v.updatedAt.has_value());
        if (v.updatedAt) h.add(v.updatedAt->referenceSeconds());
        h.add(v.offlineManifestID).add(v.sourceFormat);
        return h.value();
    }
};

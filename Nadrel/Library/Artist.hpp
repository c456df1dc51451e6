#pragma once

#include "Platform/Hash/HashBuilder.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

/// A catalogue artist, keyed by (serverID, id).
struct Artist {
    std::string id;
    std::string serverID;
    std::string name;
    std::optional<std::string> sortName;
    std::optional<std::string> coverArtID;
    std::int64_t albumCount = 0;

    bool operator==(const Artist&) const = default;
};

void to_json(json::Json& out, const Artist& value);
void from_json(const json::Json& in, Artist& value);

}  // namespace nadrel

template <>
struct std::hash<nadrel::Artist> {
    std::size_t operator()(const nadrel::Artist& v) const noexcept {
        return nadrel::HashBuilder()
            .add(v.id).add(v.serverID).add(v.name).add(v.sortName).add(v.coverArtID).add(v.albumCount)
            .value();
    }
};

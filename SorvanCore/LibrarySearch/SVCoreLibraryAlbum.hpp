#pragma once

#include "Platform/Hash/HashBuilder.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "SorvanCore/LibrarySearch/SVCoreLibraryTrack.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sorvan {

/// An album of the audio core's library model with its tracks in the order
/// given.
struct SVCoreLibraryAlbum {
    std::string id;
    std::string title;
    std::string artist;
    std::string genre;
    std::int64_t year = 0;
    std::vector<SVCoreLibraryTrack> tracks;

    bool operator==(const SVCoreLibraryAlbum&) const = default;
};

void to_json(nadrel::json::Json& json, const SVCoreLibraryAlbum& album);
/// Every key required ("tracks" included); unknown keys are ignored.
/// Throws nadrel::json::DecodingError.
void from_json(const nadrel::json::Json& json, SVCoreLibraryAlbum& album);

}  // namespace sorvan

template <>
struct std::hash<sorvan::SVCoreLibraryAlbum> {
    std::size_t operator()(const sorvan::SVCoreLibraryAlbum& v) const noexcept {
        return nadrel::HashBuilder()
            .add(v.id)
            .add(v.title)
            .add(v.artist)
            .add(v.genre)
            .add(v.year)
            .add(v.tracks)
            .value();
    }
};

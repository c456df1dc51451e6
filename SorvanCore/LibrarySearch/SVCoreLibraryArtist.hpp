#pragma once

#include "Platform/Hash/HashBuilder.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "SorvanCore/LibrarySearch/SVCoreLibraryAlbum.hpp"

#include <string>
#include <vector>

namespace sorvan {

/// An artist of the audio core's library model with its albums.
struct SVCoreLibraryArtist {
    std::string id;
    std::string name;
    /// Supplied by whoever builds the value; nothing here computes or reads it.
    std::string normalizedName;
    std::vector<SVCoreLibraryAlbum> albums;

    bool operator==(const SVCoreLibraryArtist&) const = default;
};

void to_json(nadrel::json::Json& json, const SVCoreLibraryArtist& artist);
/// Every key required; unknown keys are ignored. Throws nadrel::json::DecodingError.
void from_json(const nadrel::json::Json& json, SVCoreLibraryArtist& artist);

}  // namespace sorvan

template <>
struct std::hash<sorvan::SVCoreLibraryArtist> {
    std::size_t operator()(const sorvan::SVCoreLibraryArtist& v) const noexcept {
        return nadrel::HashBuilder().add(v.id).add(v.name).add(v.normalizedName).add(v.albums).value();
    }
};

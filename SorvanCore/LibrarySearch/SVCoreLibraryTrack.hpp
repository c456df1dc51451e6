#pragma once

#include "Platform/Hash/HashBuilder.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Time/Date.hpp"
#include "SorvanCore/LibrarySearch/SVCoreAudioTechnicalInfo.hpp"
#include "SorvanCore/LibrarySearch/SVCoreBookmarkStatus.hpp"
#include "SorvanCore/LibrarySearch/SVCoreTrackAvailability.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace sorvan {

/// A track of the audio core's own library model. Two tracks are equal only
/// when every field is; the same `id` with another `duration` is another value.
struct SVCoreLibraryTrack {
    std::string id;
    /// The audio file's absolute address ("file:///music/a.flac").
    std::string url;
    std::string title;
    std::string artist;
    std::string album;
    std::string albumArtist;
    std::string genre;
    std::int64_t year = 0;
    std::int64_t trackNumber = 0;
    std::int64_t discNumber = 0;
    /// Seconds.
    double duration = 0;
    std::optional<nadrel::Date> addedDate;
    std::optional<SVCoreAudioTechnicalInfo> technicalInfo;

    /// `available` when the lower-cased extension of the URL's last path
    /// segment is in `supportedExtensions`, whose members must be lower case.
    /// A URL without an extension has the empty extension.
    SVCoreTrackAvailability availability(const std::set<std::string>& supportedExtensions) const;

    bool operator==(const SVCoreLibraryTrack&) const = default;
};

/// The extension of an address's last path segment, percent escapes decoded,
/// in its own letter case; empty when it has none (".hidden" has none).
std::string urlPathExtension(std::string_view url);

void to_json(nadrel::json::Json& json, const SVCoreLibraryTrack& track);
/// "addedDate" and "technicalInfo" may be missing; every other key is
/// required, "url" must be an absolute address, unknown keys are ignored.
/// Throws nadrel::json::DecodingError.
void from_json(const nadrel::json::Json& json, SVCoreLibraryTrack& track);

/// A required absolute address; anything else refuses the value.
std::string decodeAbsoluteURL(const nadrel::json::Json& object, const char* key);

}  // namespace sorvan

template <>
struct std::hash<sorvan::SVCoreLibraryTrack> {
    std::size_t operator()(const sorvan::SVCoreLibraryTrack& v) const noexcept {
        nadrel::HashBuilder builder;
        builder.add(v.id).add(v.url).add(v.title).add(v.artist).add(v.album).add(v.albumArtist).add(v.genre);
        builder.add(v.year).add(v.trackNumber).add(v.discNumber).add(v.duration);
        builder.add(v.addedDate.has_value());
        if (v.addedDate) builder.add(v.addedDate->referenceSeconds());
        builder.add(v.technicalInfo);
        return builder.value();
    }
};

/*
 * Builds library tracks, albums and artists with fixed filler values, so a test spells out just
 * the fields it cares about. The numbered helpers produce lists with predictable ids and names.
 */
#pragma once

#include "SorvanCore/LibrarySearch/SVCoreLibraryArtist.hpp"

#include <string>
#include <vector>

namespace sorvan::testing {

inline SVCoreLibraryTrack makeTrack(std::string id, std::string title, std::string album, std::string artist) {
    SVCoreLibraryTrack track;
    track.id = std::move(id);
    track.url = "file:///music/" + track.id + ".flac";
    track.title = std::move(title);
    track.album = std::move(album);
    track.artist = std::move(artist);
    track.albumArtist = track.artist;
    track.genre = "Rock";
    track.year = 1969;
    track.trackNumber = 1;
    track.discNumber = 1;
    track.duration = 259.5;
    return track;
}

inline SVCoreLibraryAlbum makeAlbum(std::string id, std::string title, std::string artist) {
    // The album starts without tracks; callers assign them afterwards.
    return SVCoreLibraryAlbum{std::move(id), std::move(title), std::move(artist), "Rock", 1969, {}};
}

inline SVCoreLibraryArtist makeArtist(std::string id, std::string name) {
    return SVCoreLibraryArtist{std::move(id), std::move(name), "", {}};
}

/// Names of consecutive artists "Artist 0", "Artist 1", ...
inline std::vector<SVCoreLibraryArtist> numberedArtists(int count, const std::string& stem = "Artist") {
    std::vector<SVCoreLibraryArtist> out;
    for (int i = 0; i < count; ++i) out.push_back(makeArtist("ar" + std::to_string(i), stem + " " + std::to_string(i)));
    return out;
}

inline std::vector<SVCoreLibraryTrack> numberedTracks(int count, const std::string& stem = "Song") {
    // Ids and titles count up from 0 while album and artist stay the same.
    std::vector<SVCoreLibraryTrack> out;
    for (int i = 0; i < count; ++i)
        out.push_back(makeTrack("t" + std::to_string(i), stem + " " + std::to_string(i), "Album", "Band"));
    return out;
}

}  // namespace sorvan::testing

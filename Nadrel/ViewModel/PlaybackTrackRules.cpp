/*
 * Answers small questions for starting and showing playback: the cached tracks of an album, the
 * published album of a track, the start position, the default device's rates and the display line.
 * The functions share no state and do not call each other. A lookup that finds nothing gives an
 * empty list, no value, index 0 or the unknown capability instead of an error.
 */
#include "Nadrel/ViewModel/PlaybackTrackRules.hpp"

#include "Nadrel/DirectOutput/AudioOutputReaders.hpp"
#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Platform/Audio/OutputDeviceSystem.hpp"

namespace nadrel {

std::vector<Track> cachedAlbumTracks(LibraryDatabase& database, const Album& album) {
    try {
        return database.tracks(album.id, album.serverID);
    } catch (...) {
        return {};
    }
}

std::optional<Album> albumOfTrackOnServer(const std::optional<LibraryPresentationSnapshot>& presentation,
                                          const Track& track, const std::optional<std::string>& activeServerID) {
    if (!presentation || !activeServerID) return std::nullopt;
    // The index holds the first album of each id; another server's album of
    // the same id may come first, so only then is the list walked.
    const auto& byID = presentation->albumByID();
    const auto found = byID.find(track.albumID);
    if (found == byID.end()) return std::nullopt;
    // Both ids have to match. If the index holds server B's album 7 while A is active, the walk
    // below looks for A's album 7 and gives nothing when A has none.
    if (found->second->serverID == *activeServerID) return *found->second;
    for (const Album& album : presentation->albums())
        if (album.id == track.albumID && album.serverID == *activeServerID) return album;
    return std::nullopt;
}

std::optional<Album> albumOfTrackByIdentifier(const std::optional<LibraryPresentationSnapshot>& presentation,
                                              const Track& track) {
    if (!presentation) return std::nullopt;
    const auto& byID = presentation->albumByID();
    const auto found = byID.find(track.albumID);
    if (found == byID.end()) return std::nullopt;
    // Copied out, so the result stays usable after the presentation is replaced.
    return *found->second;
}

std::int64_t playbackStartIndex(const std::vector<Track>& tracks, const std::string& trackID) {
    // An empty list also gives 0, so the caller checks for tracks before indexing with the result.
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].id == trackID) return static_cast<std::int64_t>(i);
    return 0;
}

sorvan::SVCoreAudioDeviceCapability defaultDeviceCapability(audio::OutputDeviceSystem* system) {
    if (!system) return sorvan::SVCoreAudioDeviceCapability::unknown();
    const auto facts = systemDefaultOutputFacts(*system);
    if (!facts) return sorvan::SVCoreAudioDeviceCapability::unknown();
    // Both rate queries use the one device id read above, so they describe the same device even if
    // the system default changes in between.
    return sorvan::SVCoreAudioDeviceCapability(availableNominalSampleRates(*system, facts->deviceID), {},
                                               nominalSampleRate(*system, facts->deviceID));
}

std::string nowPlayingLine(const Track& track, const Album& album, bool offline) {
    std::string line = track.title + " \u00B7 " + album.artistName;
    if (offline) line += " \u00B7 Offline";
    return line;
}

}  // namespace nadrel

#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Playback/SourceFormatFacts.hpp"
#include "SorvanCore/Output/SVCoreAudioDeviceCapability.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nadrel::audio {
class OutputDeviceSystem;
}

namespace nadrel {

class LibraryDatabase;

/// The index's cached tracks of `album`; an unreadable index counts as no
/// cached tracks. Blocks: off the main thread.
std::vector<Track> cachedAlbumTracks(LibraryDatabase& database, const Album& album);

// Small rules shared by the view model's play actions and its playback
// hooks. Pure functions of their arguments; none throws except bad_alloc.

/// The album of `track` among the published albums of the active server:
/// the first whose id is the track's album id and whose server is
/// `activeServerID`. None without a presentation or an active server, so a
/// queued track of another server never gets this server's offline copy.
std::optional<Album> albumOfTrackOnServer(const std::optional<LibraryPresentationSnapshot>& presentation,
                                          const Track& track, const std::optional<std::string>& activeServerID);

/// The first published album whose id is the track's album id, whatever
/// its server.
std::optional<Album> albumOfTrackByIdentifier(const std::optional<LibraryPresentationSnapshot>& presentation,
                                              const Track& track);

/// The position of the first track with `trackID`; 0 when none has it.
std::int64_t playbackStartIndex(const std::vector<Track>& tracks, const std::string& trackID);


/// The default output device's rates: advertised = its available nominal
/// rates, none verified, observed = its current nominal rate. The empty
/// capability when there is no system or no default device.
sorvan::SVCoreAudioDeviceCapability defaultDeviceCapability(audio::OutputDeviceSystem* system);

/// "Title · Artist", with " · Offline" for an offline delivery.
std::string nowPlayingLine(const Track& track, const Album& album, bool offline);

}  // namespace nadrel

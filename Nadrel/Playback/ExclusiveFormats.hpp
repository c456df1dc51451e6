#pragma once

#include "Nadrel/Library/Track.hpp"

#include <optional>
#include <string>

namespace nadrel {

// The codec tests that decide whether a local file may go to the exclusive
// backend. Both trim white space, lower-case and strip dots at both ends, so
// " .FLAC" reads as "flac"; the comparison after that is exact.

/// True for dsf, dff and dsd.
bool isDSDFormat(const std::optional<std::string>& codec);

/// True when the track's declared codec is a PCM container or a lossless
/// codec the exclusive decoder takes (wav, wave, aif, aiff, caf, flac, alac,
/// applelossless, apple_lossless, m4a, mp4a).
bool isExclusiveLosslessCandidate(const Track& track);

}  // namespace nadrel

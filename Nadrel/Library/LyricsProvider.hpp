#pragma once

#include "Nadrel/Library/LyricsDocument.hpp"
#include "Nadrel/Library/Track.hpp"

#include <stop_token>
#include <vector>

namespace nadrel {

/// A source of lyrics for one track. Blocking; run it on a worker.
class LyricsProvider {
public:
    virtual ~LyricsProvider() = default;
    /// Throws the source's typed error on failure and CancellationError when
    /// `stop` is requested.
    virtual std::vector<LyricsDocument> lyrics(const Track& track, std::stop_token stop) = 0;
};

}  // namespace nadrel

#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/LyricsDocument.hpp"
#include "Nadrel/Library/ServerCapabilities.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"

#include <optional>
#include <stop_token>
#include <vector>

namespace nadrel {

class Clock;
class EnrichmentRepository;
class Settings;

/// One look-up of a track's lyrics beyond the cache: the music server's
/// structured lyrics when it offers them, else the LRCLIB service. A plain
/// value, copied to the worker that runs it.
struct LyricsLookup {
    /// The LRCLIB requests of the lyrics panel: idle and total time-outs.
    static constexpr double kRequestTimeoutSeconds = 10;
    static constexpr double kResourceTimeoutSeconds = 20;

    Track track;
    std::optional<Album> album;
    NavidromeClient client;
    ServerCapabilities capabilities;

    /// Blocking: run it on a worker. Asks the server when it lists
    /// songLyrics (version 1 or later); a failing or empty answer falls
    /// back to LRCLIB, asked on a session of its own with the time-outs
    /// above (measured on `clock` when given; the base address comes from
    /// `settings`). A non-empty result is saved in `cache`; one line in the
    /// area "lyrics" names the source and the count. Never throws.
    std::vector<LyricsDocument> run(EnrichmentRepository& cache, const Settings& settings, Clock* clock,
                                    std::stop_token stop = {}) const;
};

}  // namespace nadrel

#pragma once

#include "Nadrel/Library/LyricsDocument.hpp"
#include "Nadrel/Playback/PlaybackSession.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// Which lyrics the now-playing view shows and which lines are highlighted.
/// Pure functions; main thread in practice.
struct LyricsPresenter {
    enum class Content { nothingPlaying, loading, noLyrics, documents };

    /// The lyrics panel's content. Published documents show only when they
    /// belong to the current track; any other track's lyrics read as still
    /// loading ("Loading lyrics…"), never as the new track's.
    static Content content(const std::optional<std::string>& currentTrackID,
                           const std::optional<std::string>& lyricsTrackID, bool hasDocuments);

    /// Whether line `index` of `document` is the active line for the
    /// snapshot: synced documents only, the snapshot of the view's track
    /// only, from the line's start (position minus the document's offset) to
    /// the next line's start. A position or offset that is not finite or
    /// does not fit the millisecond arithmetic makes no line active.
    static bool isActiveLine(const LyricsDocument& document, std::size_t index,
                             const PlaybackSession::Snapshot& snapshot, const std::string& trackID);

    /// The active lines of a document, by index (several when a successor
    /// has no start).
    static std::vector<std::size_t> activeLines(const LyricsDocument& document,
                                                const PlaybackSession::Snapshot& snapshot,
                                                const std::string& trackID);
};

}  // namespace nadrel

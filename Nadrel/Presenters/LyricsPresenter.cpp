/*
 * Chooses the lyrics panel's content and finds the highlighted lines, working only from the values
 * passed in. activeLines puts each index through isActiveLine, which compares the line's start
 * with the playback position after that has been turned from seconds into whole milliseconds and
 * shifted by the document's offset.
 */
#include "Nadrel/Presenters/LyricsPresenter.hpp"

#include <cmath>
#include <cstdint>

namespace nadrel {
namespace {

/// The position in milliseconds less the offset; none when either is out of
/// the integer range.
std::optional<std::int64_t> lyricsPositionMilliseconds(double mediaPosition, std::int64_t offsetMilliseconds) {
    const double milliseconds = mediaPosition * 1000;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double kLyricsIntegerLimit = 9223372036854775808.0;
    // This check must come before the cast below, because converting a double that does not fit
    // the integer type is undefined behaviour.
    if (!std::isfinite(milliseconds) || milliseconds >= kLyricsIntegerLimit || milliseconds <= -kLyricsIntegerLimit) {
        return std::nullopt;
    }
    std::int64_t position = 0;
    // A position of 12.3456 with an offset of 500 gives 12345 - 500 = 11845; an offset of large
    // magnitude can still overflow, hence the checked subtraction.
    if (__builtin_sub_overflow(static_cast<std::int64_t>(std::trunc(milliseconds)), offsetMilliseconds, &position)) {
        return std::nullopt;
    }
    return position;
}

}  // namespace

LyricsPresenter::Content LyricsPresenter::content(const std::optional<std::string>& currentTrackID,
                                                  const std::optional<std::string>& lyricsTrackID,
                                                  bool hasDocuments) {
    if (!currentTrackID) return Content::nothingPlaying;
    // Both sides are optionals, so absent lyrics also differ from the current track and read as
    // loading.
    if (lyricsTrackID != currentTrackID) return Content::loading;
    return hasDocuments ? Content::documents : Content::noLyrics;
}

bool LyricsPresenter::isActiveLine(const LyricsDocument& document, std::size_t index,
                                   const PlaybackSession::Snapshot& snapshot, const std::string& trackID) {
    if (!document.isSynced || index >= document.lines.size()) return false;
    if (!snapshot.trackID || *snapshot.trackID != trackID) return false;
    const auto& start = document.lines[index].startMilliseconds;
    if (!start) return false;
    const auto position = lyricsPositionMilliseconds(snapshot.mediaPosition, document.offsetMilliseconds);
    if (!position || *position < *start) return false;
    // The last line has no successor to end it, so it stays active from its start onwards.
    if (index + 1 == document.lines.size()) return true;
    const auto& nextStart = document.lines[index + 1].startMilliseconds;
    // The end is exclusive: with starts 1000 and 2000, position 2000 leaves the first line and
    // enters the second. When two neighbours share a start, the earlier one is never active.
    return !nextStart || *position < *nextStart;
}

std::vector<std::size_t> LyricsPresenter::activeLines(const LyricsDocument& document,
                                                      const PlaybackSession::Snapshot& snapshot,
                                                      const std::string& trackID) {
    std::vector<std::size_t> active;
    for (std::size_t index = 0; index < document.lines.size(); ++index) {
        if (isActiveLine(document, index, snapshot, trackID)) active.push_back(index);
    }
    return active;
}

}  // namespace nadrel

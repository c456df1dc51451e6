#pragma once

#include "Nadrel/Library/LyricsDocument.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace nadrel {

/// One time tag of an LRC line: minutes (1-2 digits), seconds (2 digits)
/// and an optional fraction (1-3 digits after "." or ":"), as in
/// "[01:02.50]". Seconds are not limited to 59.
struct LRCTimeTag {
    std::string_view minutes;
    std::string_view seconds;
    std::optional<std::string_view> fraction;
    std::size_t position = 0;  // byte offset of "[" in the line
    std::size_t length = 0;    // bytes up to and including "]"
};

/// Every time tag of the line, left to right, with the exact meaning of the
/// expression \[(\d{1,2}):(\d{2})(?:[.:](\d{1,3}))?\] over ASCII digits.
std::vector<LRCTimeTag> findLRCTimeTags(std::string_view line);

/// The tag's start in milliseconds: minutes * 60000 + seconds * 1000 + the
/// fraction (tenths, hundredths or thousandths by its digit count) rounded
/// half away from zero.
std::optional<std::int64_t> lrcTagMilliseconds(const LRCTimeTag& tag);

/// LRC text to lines with start times, sorted by start and then by text.
/// Lines without a time tag are dropped (metadata tags are not applied);
/// metadata-looking text ("ti:", "ar:", "al:", "by:", "offset:") on a timed
/// line becomes empty. Never fails; no lines means no synced lyrics.
std::vector<LyricsDocument::Line> parseLRC(std::string_view text);

}  // namespace nadrel

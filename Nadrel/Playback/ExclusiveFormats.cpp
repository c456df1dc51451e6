/*
 * Sorts declared codec names by two fixed lists, one for DSD and one for PCM or lossless, after
 * normalisedCodec has cleaned the text. A missing codec belongs to neither, and no name is in
 * both.
 */
#include "Nadrel/Playback/ExclusiveFormats.hpp"

#include "Nadrel/Playback/SignalPathText.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace nadrel {

namespace {

bool isTrimmedSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// White space goes before the dots and is not trimmed again, so ". flac" keeps its inner space and
// matches nothing.
std::string normalisedCodec(std::string_view text) {
    while (!text.empty() && isTrimmedSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isTrimmedSpace(text.back())) text.remove_suffix(1);
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return signal_text::asciiLower(text);
}

constexpr std::array<std::string_view, 3> kDSDCodecs{"dsf", "dff", "dsd"};
// An m4a file can also hold lossy AAC, so a match makes the track a candidate and proves nothing
// more.
constexpr std::array<std::string_view, 11> kExclusiveLosslessCodecs{
    "wav", "wave", "aif", "aiff", "caf", "flac", "alac", "applelossless", "apple_lossless", "m4a", "mp4a"};

}  // namespace

bool isDSDFormat(const std::optional<std::string>& codec) {
    if (!codec) return false;
    const auto name = normalisedCodec(*codec);
    return std::find(kDSDCodecs.begin(), kDSDCodecs.end(), name) != kDSDCodecs.end();
}

bool isExclusiveLosslessCandidate(const Track& track) {
    if (!track.sourceFormat || !track.sourceFormat->codec) return false;
    const auto name = normalisedCodec(*track.sourceFormat->codec);
    return std::find(kExclusiveLosslessCodecs.begin(), kExclusiveLosslessCodecs.end(), name) !=
           kExclusiveLosslessCodecs.end();
}

}  // namespace nadrel

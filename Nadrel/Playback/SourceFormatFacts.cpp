/*
 * Copies a track's declared format into optional facts, classifies codec names against two fixed
 * lists and prints facts as one slash-separated text. A value that was not declared stays empty on
 * the way and turns into a question mark only when printed.
 */
#include "Nadrel/Playback/SourceFormatFacts.hpp"

#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Playback/SignalPathText.hpp"

#include <array>
#include <string_view>

namespace nadrel {

namespace {

// Entries must be lower case, since the name is lowered and then compared whole. The stated size
// must follow the entries: one too large leaves an empty entry that matches an empty name.
constexpr std::array<std::string_view, 14> kLosslessCodecs{
    "flac", "alac", "applelossless", "wav", "wave", "aif", "aiff", "caf", "lpcm", "pcm", "aiff-c", "ape", "wv", "tak"};
constexpr std::array<std::string_view, 11> kLossyCodecs{
    "mp3", "aac", "m4a", "mp4a", "opus", "vorbis", "ogg", "oga", "wma", "mpc", "ac3"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    for (auto entry : list)
        if (entry == value) return true;
    return false;
}

}  // namespace

SourceFormatFacts::Losslessness SourceFormatFacts::losslessness(const std::optional<std::string>& codec) {
    if (!codec) return Losslessness::unknown;
    const std::string lower = signal_text::asciiLower(*codec);
    if (contains(kLosslessCodecs, lower)) return Losslessness::lossless;
    if (contains(kLossyCodecs, lower)) return Losslessness::lossy;
    return Losslessness::unknown;
}

std::string SourceFormatFacts::factsText() const {
    std::string text = codec ? signal_text::asciiUpper(*codec) : "?";
    text += '/';
    text += sampleRate ? signal_text::wholeNumber(*sampleRate) : "?";
    text += '/';
    text += bitDepth ? std::to_string(*bitDepth) : "?";
    text += '/';
    text += channels ? std::to_string(*channels) : "?";
    return text;
}

SourceFormatFacts declaredSourceFacts(const Track& track) {
    SourceFormatFacts facts;
    // Without a declared format all four fields stay empty, which factsText prints as "?/?/?/?".
    if (!track.sourceFormat) return facts;
    facts.codec = track.sourceFormat->codec;
    if (track.sourceFormat->sampleRate) facts.sampleRate = static_cast<double>(*track.sourceFormat->sampleRate);
    facts.bitDepth = track.sourceFormat->bitDepth;
    facts.channels = track.sourceFormat->channels;
    return facts;
}

}  // namespace nadrel

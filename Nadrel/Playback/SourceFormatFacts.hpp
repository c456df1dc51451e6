#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

struct Track;

/// What is known of a source's format: what the catalogue declares, or what
/// the decoder found. Every field may be unknown.
struct SourceFormatFacts {
    enum class Losslessness { lossless, lossy, unknown };

    std::optional<std::string> codec;
    std::optional<double> sampleRate;  // Hz
    std::optional<std::int64_t> bitDepth;
    std::optional<std::int64_t> channels;

    bool operator==(const SourceFormatFacts&) const = default;

    /// Classifies a codec name, compared in lower case without trimming:
    /// PCM containers and lossless codecs are lossless, the common lossy
    /// codecs lossy, anything else (and no codec) unknown.
    static Losslessness losslessness(const std::optional<std::string>& codec);

    /// "FLAC/96000/24/2": codec in upper case, rate in whole hertz, bits,
    /// channels; "?" for each unknown value.
    std::string factsText() const;
};

/// What the catalogue declares of a track's source format.
SourceFormatFacts declaredSourceFacts(const Track& track);

}  // namespace nadrel

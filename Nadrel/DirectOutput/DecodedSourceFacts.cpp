#include "Nadrel/DirectOutput/DecodedSourceFacts.hpp"

#include "Nadrel/DirectOutput/ExclusivePCMError.hpp"

#include <cmath>

namespace nadrel {

std::optional<std::string> verifiedCodecName(const std::string& decoderCodecName) {
    if (decoderCodecName == "mp3" || decoderCodecName == "aac" || decoderCodecName == "alac" ||
        decoderCodecName == "flac" || decoderCodecName == "opus")
        return decoderCodecName;
    if (decoderCodecName.starts_with("pcm_")) return std::string("pcm");
    return std::nullopt;
}

SourceFormatFacts verifiedFacts(const media::FfmpegStreamInfo& info) {
    SourceFormatFacts facts;
    facts.codec = verifiedCodecName(info.codecName);
    facts.sampleRate = info.sampleRate;
    if (info.bitsPerSample > 0) facts.bitDepth = info.bitsPerSample;
    facts.channels = info.channels;
    return facts;
}

sorvan::SVCorePCMFormat decodedFormat(const media::FfmpegStreamInfo& info) {
    if (!(info.sampleRate > 0) || !std::isfinite(info.sampleRate) || info.channels <= 0)
        throw ExclusivePCMError::unsupportedFormat();
    std::optional<std::uint32_t> layoutTag;
    if (info.channels >= 3 && info.hasChannelLayout)
        layoutTag = sorvan::SVCorePCMFormatFactory::canonicalLayoutTag(info.channels);
    const auto format = sorvan::SVCorePCMFormatFactory::make(info.sampleRate, info.channels, layoutTag, true);
    if (!format) throw ExclusivePCMError::unsupportedChannelLayout(info.channels);
    return *format;
}

}  // namespace nadrel

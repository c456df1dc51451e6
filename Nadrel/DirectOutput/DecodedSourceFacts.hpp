#pragma once

#include "Nadrel/Playback/SourceFormatFacts.hpp"
#include "Platform/Media/FfmpegDecoder.hpp"
#include "SorvanCore/Output/SVCorePCMFormatFactory.hpp"

#include <optional>
#include <string>

namespace nadrel {

// What the decoding PCM sources derive from a decoder's stream description.

/// "mp3", "aac", "alac", "flac", "pcm" (any linear PCM), "opus"; none for
/// every other codec.
std::optional<std::string> verifiedCodecName(const std::string& decoderCodecName);

/// Codec as above, the rate, the bits per sample (none when 0) and the channels.
SourceFormatFacts verifiedFacts(const media::FfmpegStreamInfo& info);

/// The float format the source delivers: the stream's rate and channels,
/// interleaved (the render engine takes interleaved frames), with the
/// standard layout for three to eight channels whose positions the stream
/// names. Throws ExclusivePCMError: unsupportedFormat for a rate not above
/// 0 or no channels; unsupportedChannelLayout when no layout fits (more than
/// eight channels, or channels without named positions).
sorvan::SVCorePCMFormat decodedFormat(const media::FfmpegStreamInfo& info);

}  // namespace nadrel

#pragma once

#include "Platform/Json/JsonCoding.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvan {

/// Sample formats of a decoder's input or output.
enum class SVCoreAudioFormat { pcmInt16, pcmInt24, pcmFloat32, dsd1bit };

std::string_view toString(SVCoreAudioFormat format) noexcept;
std::optional<SVCoreAudioFormat> audioFormatFromString(std::string_view text) noexcept;

/// A description of an audio file, as a decoder reports it.
struct SVCoreAudioFileInfo {
    double sampleRate = 0;
    std::int64_t channels = 0;
    SVCoreAudioFormat format = SVCoreAudioFormat::pcmInt16;
    /// Seconds.
    double duration = 0;
    std::int64_t frameCount = 0;

    /// A rate, a duration and frames above 0, and one or two channels.
    bool isValid() const noexcept;

    bool operator==(const SVCoreAudioFileInfo&) const = default;
};

void to_json(nadrel::json::Json& json, const SVCoreAudioFileInfo& info);
/// Every key required; an unknown "format" text is refused. Throws nadrel::json::DecodingError.
void from_json(const nadrel::json::Json& json, SVCoreAudioFileInfo& info);

}  // namespace sorvan

#include "SorvanCore/DSD/SVCoreAudioFileInfo.hpp"

#include <string>

namespace sorvan {

namespace json = nadrel::json;

std::string_view toString(SVCoreAudioFormat format) noexcept {
    switch (format) {
        case SVCoreAudioFormat::pcmInt16: return "pcmInt16";
        case SVCoreAudioFormat::pcmInt24: return "pcmInt24";
        case SVCoreAudioFormat::pcmFloat32: return "pcmFloat32";
        case SVCoreAudioFormat::dsd1bit: return "dsd1bit";
    }
    return "pcmInt16";
}

std::optional<SVCoreAudioFormat> audioFormatFromString(std::string_view text) noexcept {
    for (const auto format : {SVCoreAudioFormat::pcmInt16, SVCoreAudioFormat::pcmInt24, SVCoreAudioFormat::pcmFloat32,
                              SVCoreAudioFormat::dsd1bit})
        if (toString(format) == text) return format;
    return std::nullopt;
}

bool SVCoreAudioFileInfo::isValid() const noexcept {
    return sampleRate > 0 && (channels == 1 || channels == 2) && duration > 0 && frameCount > 0;
}

void to_json(json::Json& out, const SVCoreAudioFileInfo& info) {
    out = json::Json::object();
    json::put(out, "sampleRate", info.sampleRate);
    json::put(out, "channels", info.channels);
    json::put(out, "format", std::string(toString(info.format)));
    json::put(out, "duration", info.duration);
    json::put(out, "frameCount", info.frameCount);
}

void from_json(const json::Json& in, SVCoreAudioFileInfo& info) {
    info.sampleRate = json::required<double>(in, "sampleRate");
    info.channels = json::required<std::int64_t>(in, "channels");
    const auto format = json::required<std::string>(in, "format");
    const auto parsed = audioFormatFromString(format);
    if (!parsed) throw json::DecodingError("format has no case \"" + format + "\"");
    info.format = *parsed;
    info.duration = json::required<double>(in, "duration");
    info.frameCount = json::required<std::int64_t>(in, "frameCount");
}

}  // namespace sorvan

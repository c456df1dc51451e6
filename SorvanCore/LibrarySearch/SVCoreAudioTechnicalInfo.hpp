#pragma once

#include "Platform/Hash/HashBuilder.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sorvan {

/// The format facts stored with a library track, and their short display
/// texts. Units follow the number without a space ("44.1kHz", "16bit").
struct SVCoreAudioTechnicalInfo {
    /// Container or file format name.
    std::string format;
    std::string codec;
    /// Hz; for DSD the 1-bit rate.
    std::int64_t sampleRate = 0;
    std::int64_t channels = 0;
    std::int64_t bitDepth = 0;
    /// Seconds.
    double duration = 0;
    /// Encoded bit/s, when known.
    std::optional<std::int64_t> bitRate;
    bool isLossless = false;
    bool isDSD = false;
    /// A DSD rate name from the producer, shown instead of the computed one.
    std::optional<std::string> dsdRate;

    /// `format` in upper case.
    std::string formatLabel() const;
    /// "DSD64".."DSD512" or "DSD" for DSD (or `dsdRate`); "999Hz" below
    /// 1 kHz; "48kHz" for whole kilohertz, else one decimal ("44.1kHz").
    std::string sampleRateLabel() const;
    /// "--" for DSD, else the depth followed by "bit".
    std::string bitDepthLabel() const;
    /// `bitRate` / 1000 when known, else channels × depth × rate / 1000
    /// truncated toward zero. A product beyond the signed 64-bit range
    /// saturates at its nearer end.
    std::int64_t bitRateKbps() const noexcept;
    /// `dsdRate` when present, else "<depth>-<rate in whole kHz>" ("16-44").
    std::string qualityLabel() const;

    bool operator==(const SVCoreAudioTechnicalInfo&) const = default;
};

void to_json(nadrel::json::Json& json, const SVCoreAudioTechnicalInfo& info);
/// "bitRate" and "dsdRate" may be missing; every other key is required.
/// Throws nadrel::json::DecodingError.
void from_json(const nadrel::json::Json& json, SVCoreAudioTechnicalInfo& info);

}  // namespace sorvan

template <>
struct std::hash<sorvan::SVCoreAudioTechnicalInfo> {
    std::size_t operator()(const sorvan::SVCoreAudioTechnicalInfo& v) const noexcept {
        return nadrel::HashBuilder()
            .add(v.format)
            .add(v.codec)
            .add(v.sampleRate)
            .add(v.channels)
            .add(v.bitDepth)
            .add(v.duration)
            .add(v.bitRate)
            .add(v.isLossless)
            .add(v.isDSD)
            .add(v.dsdRate)
            .value();
    }
};

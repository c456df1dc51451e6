#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorvan {

/// The facts of a track as a decoder opened it, and their display texts.
/// Units follow the number after a space ("44.1 kHz", "24-bit").
struct SVCoreTrackTechnicalInfo {
    /// DSD files carry "DSD" (in capitals) somewhere in it.
    std::string fileFormat;
    std::string decoderName;
    /// Hz; expected to be finite.
    double sampleRate = 0;
    /// Absent for compressed and DSD sources.
    std::optional<std::int64_t> bitDepth;
    std::int64_t channels = 0;
    std::int64_t fileSizeBytes = 0;
    std::optional<std::string> dsdMode;
    std::optional<std::string> outputFormat;
    std::string codec;
    /// The failure text when opening failed.
    std::optional<std::string> errorMessage;

    /// The rate shown for a NaN or infinite `sampleRate` of a non-DSD
    /// source, which has no meaningful number.
    static constexpr const char* kUnknownSampleRateText = "--";

    /// Mebibytes with one decimal ("1.5 MB").
    std::string fileSizeLabel() const;
    /// "DSD64".."DSD512" or "DSD" for a DSD source; "44.1 kHz" and "48 kHz"
    /// from 1 kHz; "999 Hz" below.
    std::string sampleRateLabel() const;
    /// "24-bit"; without a depth the rate text for DSD, else "Compressed".
    std::string bitDepthLabel() const;
    /// "Mono", "Stereo", else the count followed by "ch".
    std::string channelsLabel() const;
    /// Format, rate, depth and channels joined by " · ".
    std::string summaryLabel() const;

    bool isDSDSource() const noexcept;

    bool operator==(const SVCoreTrackTechnicalInfo&) const = default;
};

}  // namespace sorvan

#pragma once

#include "Platform/Json/JsonCoding.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvan {

/// DSF: little-endian chunks, block-interleaved channels. DFF (DSDIFF):
/// big-endian chunks, byte-interleaved channels.
enum class SVCoreDSDContainerFormat { dsf, dff };

/// Which bit of a data byte holds the earliest DSD sample.
enum class SVCoreDSDBitOrder { msbFirst, lsbFirst };

std::string_view toString(SVCoreDSDContainerFormat format) noexcept;
std::string_view toString(SVCoreDSDBitOrder order) noexcept;

/// Facts about one DSD file, as the header parser finds them. Sizes are in
/// bytes, sample counts and rates per channel (one DSD sample is one bit).
/// A successful parse guarantees sampleRate, channels, dataLength and
/// sampleCount above 0; values built by hand or decoded from JSON are taken
/// as they stand, so every reader checks what it relies on.
struct SVCoreDSDSourceInfo {
    SVCoreDSDContainerFormat containerFormat = SVCoreDSDContainerFormat::dsf;
    std::int64_t sampleRate = 0;
    std::int64_t channels = 0;
    std::uint64_t sampleCount = 0;
    /// Absolute offset of the first sample byte.
    std::uint64_t dataOffset = 0;
    /// Payload of the data chunk; for DSF including the padding of each channel's last block.
    std::uint64_t dataLength = 0;
    /// Bytes per channel block of a DSF file; absent for DFF or when the file declares 0.
    std::optional<std::int64_t> dsfBlockSize;
    SVCoreDSDBitOrder bitOrder = SVCoreDSDBitOrder::msbFirst;

    /// Seconds of audio; absent when the rate or the sample count is 0.
    std::optional<double> duration() const noexcept;

    bool operator==(const SVCoreDSDSourceInfo&) const = default;
};

void to_json(nadrel::json::Json& json, const SVCoreDSDSourceInfo& info);
/// "bitOrder" may be missing (msbFirst), "dsfBlockSize" may be missing; the
/// rest is required. Throws nadrel::json::DecodingError.
void from_json(const nadrel::json::Json& json, SVCoreDSDSourceInfo& info);

}  // namespace sorvan

#pragma once

#include "Platform/Json/JsonCoding.hpp"
#include "SorvanCore/DoP/SVCoreDoPMarker.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sorvan {

// A second DoP packer for checking what an output path expects. It packs the
// same per-channel DSD bytes (copied without bit reversal) into one of four
// transport layouts; for frame i, channel c, marker m, E = byte 2i (earlier)
// and L = byte 2i+1 (later), chronological order in memory:
//   packed24-be-planar                 m E L    one payload per channel
//   packed24-le-interleaved            E L m    one payload, channels interleaved
//   int32-le-interleaved-aligned-low   E L m 0  24 bits in bits 23-0
//   int32-le-interleaved-aligned-high  0 E L m  24 bits in bits 31-8
// The swapped order exchanges E and L. Unlike SVCoreDoPFramePacker it keeps
// its marker alternation itself and reports no errors: input without one
// whole frame gives nothing.

struct SVCoreReferenceDoPPackedChunk {
    std::int64_t frameCount = 0;
    std::vector<std::vector<std::uint8_t>> payloads;
    SVCoreDoPMarker nextMarker = SVCoreDoPMarker::marker05;

    std::int64_t totalByteCount() const noexcept;
    bool operator==(const SVCoreReferenceDoPPackedChunk&) const = default;
};

/// One instance per stream; one thread uses it at a time.
class SVCoreReferenceDoPPacker {
public:
    enum class TransportMode {
        packed24BEPlanar,
        packed24LEInterleaved,
        int32LEInterleavedAlignedLow,
        int32LEInterleavedAlignedHigh,
    };
    enum class PayloadByteOrder { chronological, swapped };

    static std::string_view rawText(TransportMode mode) noexcept;
    static std::string_view rawText(PayloadByteOrder order) noexcept;
    static std::optional<TransportMode> transportModeFromRawText(std::string_view text) noexcept;
    static std::optional<PayloadByteOrder> payloadByteOrderFromRawText(std::string_view text) noexcept;

    /// None when there is no channel or no whole frame (state unchanged).
    /// The first successful planar or 32-bit packing writes a hexadecimal
    /// preview line to the log, once until resetPreviewLog().
    std::optional<SVCoreReferenceDoPPackedChunk> pack(std::span<const std::vector<std::uint8_t>> channels,
                                                      TransportMode mode, PayloadByteOrder payloadOrder);

    void resetPreviewLog() noexcept { loggedPreview_ = false; }

    SVCoreDoPMarker nextMarker() const noexcept { return nextMarker_; }
    bool loggedPreview() const noexcept { return loggedPreview_; }

private:
    void logPreview(const SVCoreReferenceDoPPackedChunk& chunk, TransportMode mode, PayloadByteOrder order,
                    std::size_t channelCount);

    SVCoreDoPMarker nextMarker_ = SVCoreDoPMarker::marker05;
    bool loggedPreview_ = false;
};

void to_json(nadrel::json::Json& json, const SVCoreReferenceDoPPacker::TransportMode& mode);
void from_json(const nadrel::json::Json& json, SVCoreReferenceDoPPacker::TransportMode& mode);
void to_json(nadrel::json::Json& json, const SVCoreReferenceDoPPacker::PayloadByteOrder& order);
void from_json(const nadrel::json::Json& json, SVCoreReferenceDoPPacker::PayloadByteOrder& order);

}  // namespace sorvan

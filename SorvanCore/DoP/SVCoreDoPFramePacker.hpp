#pragma once

#include "Platform/Errors/Error.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "SorvanCore/DoP/SVCoreDoPMarker.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvan {

// DoP (DSD over PCM, DoP open standard 1.1) packing conventions:
// - Input: one byte buffer per channel, the channel's DSD bytes in time
//   order, in the bit order the consumer expects (bytes are copied as is).
// - Output: frames in time order; a frame holds one 3-byte group per channel,
//   channels in input order; the group of channel c in frame i is
//   [byte 2i+1, byte 2i, marker] in memory, i.e. a 24-bit little-endian word
//   whose bits 23-16 hold the marker, bits 15-8 the earlier DSD byte (byte
//   2i) and bits 7-0 the later one, as a DoP 1.1 receiver reads it. Every
//   channel of a frame carries the same marker.
// - A frame needs two bytes of every channel; bytes that do not fill a whole
//   frame (an odd last byte, the excess of a longer channel) are dropped, not
//   carried to the next call.

struct SVCoreDoPPackerOptions {
    /// Every channel must carry exactly the same number of bytes.
    bool strictChannelAlignment = false;
    bool operator==(const SVCoreDoPPackerOptions&) const = default;
};

struct SVCoreDoPEncodedChunk {
    double carrierSampleRate = 0;  ///< Hz, the PCM rate of the frames
    std::int64_t channels = 0;
    std::int64_t frameCount = 0;
    /// channels × frameCount × 3 bytes, layout above.
    std::vector<std::uint8_t> interleaved24BitLittleEndianPCM;
    SVCoreDoPEncodeState nextState;

    bool operator==(const SVCoreDoPEncodedChunk&) const = default;
};

class SVCoreDoPFramePackerError final : public nadrel::Error {
public:
    enum class Case { unsupportedSourceSampleRate, channelLengthMismatch, channelIndexOutOfBounds, noChannels };

    static SVCoreDoPFramePackerError unsupportedSourceSampleRate(double rate);
    static SVCoreDoPFramePackerError channelLengthMismatch(std::int64_t expected, std::int64_t actual);
    static SVCoreDoPFramePackerError channelIndexOutOfBounds(std::int64_t channel, std::int64_t requestedOffset,
                                                             std::int64_t count);
    static SVCoreDoPFramePackerError noChannels();

    Case errorCase() const noexcept { return case_; }
    /// unsupportedSourceSampleRate: the refused rate.
    double rate() const noexcept { return rate_; }
    /// channelLengthMismatch: expected and actual byte counts.
    std::int64_t expected() const noexcept { return a_; }
    std::int64_t actual() const noexcept { return b_; }
    /// channelIndexOutOfBounds: channel, requested offset and count.
    std::int64_t channel() const noexcept { return a_; }
    std::int64_t requestedOffset() const noexcept { return b_; }
    std::int64_t count() const noexcept { return c_; }

private:
    SVCoreDoPFramePackerError(Case errorCase, std::string text, double rate, std::int64_t a, std::int64_t b,
                              std::int64_t c)
        : Error(std::move(text)), case_(errorCase), rate_(rate), a_(a), b_(b), c_(c) {}

    Case case_;
    double rate_;
    std::int64_t a_;
    std::int64_t b_;
    std::int64_t c_;
};

/// Pure packing operations; any thread may call them at the same time.
class SVCoreDoPFramePacker {
public:
    /// The DoP carrier (PCM) rate for a DSD rate, matched within ±1 Hz
    /// against the standard DSD64..DSD512 rates of the 44.1 kHz and 48 kHz
    /// families; none for any other rate (zero, negative and NaN included).
    static std::optional<double> carrierSampleRate(double dsdSampleRate) noexcept;

    /// Packs whole frames. Throws SVCoreDoPFramePackerError (checked in this
    /// order: no channels, a rate without carrier, unequal lengths under
    /// strict alignment) before producing any output.
    static SVCoreDoPEncodedChunk pack(std::span<const std::vector<std::uint8_t>> channels,
                                      SVCoreDoPEncodeState state, SVCoreDoPPackerOptions options,
                                      double sourceSampleRate);
};

/// A double in the shortest round-trip text with at least one fractional
/// digit ("44100.0"), exponent form for very large or small magnitudes.
std::string defaultDoubleText(double value);

void to_json(nadrel::json::Json& json, const SVCoreDoPPackerOptions& options);
void from_json(const nadrel::json::Json& json, SVCoreDoPPackerOptions& options);

}  // namespace sorvan

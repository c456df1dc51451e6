/*
 * Packs per-channel DSD bytes into interleaved 24-bit little-endian words, each made of two source
 * bytes and a marker byte, and maps DSD rates to carrier rates. Packing validates its input and
 * finds the carrier before it writes frames. It keeps nothing between calls, so a stream cut into
 * chunks stays continuous only if the caller passes each returned nextState into the next call.
 */
#include "SorvanCore/DoP/SVCoreDoPFramePacker.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace sorvan {

namespace {

struct CarrierRow {
    double dsdRate;
    double carrierRate;
};

// DSD64..DSD512 of both families; the carrier is one sixteenth of the DSD
// rate (16 DSD bits per 24-bit word), but taken from the table so a rate that
// is off by a fraction of a hertz still gets the exact carrier.
constexpr std::array<CarrierRow, 8> kCarrierTable{{
    {2'822'400.0, 176'400.0},
    {5'644'800.0, 352'800.0},
    {11'289'600.0, 705'600.0},
    {22'579'200.0, 1'411'200.0},
    {3'072'000.0, 192'000.0},
    {6'144'000.0, 384'000.0},
    {12'288'000.0, 768'000.0},
    {24'576'000.0, 1'536'000.0},
}};

}  // namespace

// NaN and infinity leave first, so the range test sees finite values only. Without a precision,
// to_chars writes the shortest digits that read back as the same value: 2822400 becomes
// "2822400.0", 44100.5 stays "44100.5" and 1e-5 becomes "1e-05".
std::string defaultDoubleText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Plain digits between 1e-4 and 2^53, exponent form outside, like the
    // usual "description" of a double.
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    const auto format = plain ? std::chars_format::fixed : std::chars_format::scientific;
    // The text stays well below 64 bytes because fixed format is limited to magnitudes under 2^53;
    // a very large double in fixed form could need over 300 digits.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string text(buffer, result.ptr);
    if (plain && text.find('.') == std::string::npos) text += ".0";
    return text;
}

// The numbers after the message are the rate and three integers whose meaning depends on the case;
// each factory sets those it does not use to 0.
SVCoreDoPFramePackerError SVCoreDoPFramePackerError::unsupportedSourceSampleRate(double rate) {
    return {Case::unsupportedSourceSampleRate,
            "Unsupported DSD sample rate for DoP carrier mapping: " + defaultDoubleText(rate), rate, 0, 0, 0};
}

SVCoreDoPFramePackerError SVCoreDoPFramePackerError::channelLengthMismatch(std::int64_t expected,
                                                                           std::int64_t actual) {
    return {Case::channelLengthMismatch,
            "DoP channel byte stream length mismatch. expected=" + std::to_string(expected) +
                ", actual=" + std::to_string(actual),
            0, expected, actual, 0};
}

SVCoreDoPFramePackerError SVCoreDoPFramePackerError::channelIndexOutOfBounds(std::int64_t channel,
                                                                             std::int64_t requestedOffset,
                                                                             std::int64_t count) {
    return {Case::channelIndexOutOfBounds,
            "DoP channel index out of bounds. channel=" + std::to_string(channel) +
                ", requestedOffset=" + std::to_string(requestedOffset) + ", count=" + std::to_string(count),
            0, channel, requestedOffset, count};
}

SVCoreDoPFramePackerError SVCoreDoPFramePackerError::noChannels() {
    return {Case::noChannels, "No DSD channel data provided for DoP encoding.", 0, 0, 0, 0};
}

std::optional<double> SVCoreDoPFramePacker::carrierSampleRate(double dsdSampleRate) noexcept {
    // The negated comparison rejects NaN as well as zero and negative rates.
    if (!(dsdSampleRate > 0)) return std::nullopt;
    for (const auto& row : kCarrierTable) {
        // The rows lie far more than 2 Hz apart, so at most one can match. 2822400.4 maps to
        // 176400, while 2822402 matches nothing.
        if (std::fabs(dsdSampleRate - row.dsdRate) <= 1.0) return row.carrierRate;
    }
    return std::nullopt;
}

SVCoreDoPEncodedChunk SVCoreDoPFramePacker::pack(std::span<const std::vector<std::uint8_t>> channels,
                                                 SVCoreDoPEncodeState state, SVCoreDoPPackerOptions options,
                                                 double sourceSampleRate) {
    // Must come before the length scan below, which dereferences its iterators and so needs at
    // least one channel.
    if (channels.empty()) throw SVCoreDoPFramePackerError::noChannels();
    const auto carrier = carrierSampleRate(sourceSampleRate);
    if (!carrier) throw SVCoreDoPFramePackerError::unsupportedSourceSampleRate(sourceSampleRate);

    const auto [shortestIt, longestIt] = std::minmax_element(
        channels.begin(), channels.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    const auto shortest = static_cast<std::int64_t>(shortestIt->size());
    const auto longest = static_cast<std::int64_t>(longestIt->size());
    // Without the strict option, uneven channels are cut to the shortest. With it, the error gives
    // the longest length as expected and the shortest as actual.
    if (options.strictChannelAlignment && shortest != longest)
        throw SVCoreDoPFramePackerError::channelLengthMismatch(longest, shortest);

    const auto channelCount = static_cast<std::int64_t>(channels.size());
    SVCoreDoPEncodedChunk chunk;
    chunk.carrierSampleRate = *carrier;
    chunk.channels = channelCount;
    chunk.nextState = state;
    // Too little for one frame: nextState is still the caller's state, so an empty chunk does not
    // disturb the marker order.
    if (shortest < 2) return chunk;

    // An odd last byte is left out: 5 bytes make 2 frames. The highest index read below is 2 *
    // frames - 1, which lies inside even the shortest channel.
    const std::int64_t frames = shortest / 2;
    chunk.frameCount = frames;
    chunk.interleaved24BitLittleEndianPCM.resize(static_cast<std::size_t>(channelCount * frames * 3));
    std::uint8_t* out = chunk.interleaved24BitLittleEndianPCM.data();

    // Markers alternate per frame starting from the caller's state; an even
    // index gets the state's marker, an odd one the other.
    const std::uint8_t first = rawValue(state.nextMarker);
    const std::uint8_t second = rawValue(toggled(state.nextMarker));

    // All three branches write the same layout, the first two through plain pointers for one and
    // two channels. A change to the word format has to be made in each.
    if (channelCount == 1) {
        const std::uint8_t* a = channels[0].data();
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::uint8_t marker = (i & 1) ? second : first;
            // The later source byte goes lowest, the earlier one in the middle and the marker on
            // top. Source bytes 0x12, 0x34 are stored as 0x34, 0x12, marker.
            out[0] = a[2 * i + 1];
            out[1] = a[2 * i];
            out[2] = marker;
            out += 3;
        }
    } else if (channelCount == 2) {
        const std::uint8_t* a = channels[0].data();
        const std::uint8_t* b = channels[1].data();
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::uint8_t marker = (i & 1) ? second : first;
            out[0] = a[2 * i + 1];
            out[1] = a[2 * i];
            out[2] = marker;
            out[3] = b[2 * i + 1];
            out[4] = b[2 * i];
            out[5] = marker;
            out += 6;
        }
    } else {
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::uint8_t marker = (i & 1) ? second : first;
            for (const auto& channel : channels) {
                out[0] = channel[static_cast<std::size_t>(2 * i + 1)];
                out[1] = channel[static_cast<std::size_t>(2 * i)];
                out[2] = marker;
                out += 3;
            }
        }
    }
    // After 3 frames marked first, second, first, the next chunk has to begin with second.
    chunk.nextState.advance(frames);
    return chunk;
}

void to_json(nadrel::json::Json& json, const SVCoreDoPPackerOptions& options) {
    json = nadrel::json::Json::object();
    nadrel::json::put(json, "strictChannelAlignment", options.strictChannelAlignment);
}

void from_json(const nadrel::json::Json& json, SVCoreDoPPackerOptions& options) {
    options.strictChannelAlignment = nadrel::json::required<bool>(json, "strictChannelAlignment");
}

}  // namespace sorvan

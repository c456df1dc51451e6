/*
 * Packs per-channel DSD bytes into DoP words in one of four transport layouts. The planar mode
 * builds one payload per channel; the other modes build a single interleaved 24-bit buffer, which
 * the 32-bit modes then widen. The packer keeps the next marker between calls, so the chunks of
 * one stream must pass through the same instance in time order. The text names of both enums also
 * serve the preview log and the JSON conversions.
 */
#include "SorvanCore/DoP/SVCoreReferenceDoPPacker.hpp"

#include "Platform/Log/LogSink.hpp"
#include "SorvanCore/DoP/SVCoreDoPHex.hpp"

#include <algorithm>

namespace sorvan {

// Works for both payload shapes: 10 stereo frames give 60 bytes in the 24-bit modes and 80 in the
// 32-bit ones.
std::int64_t SVCoreReferenceDoPPackedChunk::totalByteCount() const noexcept {
    std::int64_t total = 0;
    for (const auto& payload : payloads) total += static_cast<std::int64_t>(payload.size());
    return total;
}

// The JSON conversions write and accept these texts, so changing one makes values saved earlier
// undecodable.
std::string_view SVCoreReferenceDoPPacker::rawText(TransportMode mode) noexcept {
    switch (mode) {
        case TransportMode::packed24BEPlanar: return "packed24-be-planar";
        case TransportMode::packed24LEInterleaved: return "packed24-le-interleaved";
        case TransportMode::int32LEInterleavedAlignedLow: return "int32-le-interleaved-aligned-low";
        case TransportMode::int32LEInterleavedAlignedHigh: return "int32-le-interleaved-aligned-high";
    }
    return "";
}

std::string_view SVCoreReferenceDoPPacker::rawText(PayloadByteOrder order) noexcept {
    return order == PayloadByteOrder::chronological ? "chronological" : "swapped";
}

std::optional<SVCoreReferenceDoPPacker::TransportMode> SVCoreReferenceDoPPacker::transportModeFromRawText(
    std::string_view text) noexcept {
    // Searching through rawText keeps the spellings in one place, but a new mode must also join
    // this list to be decodable. The match is exact, including case.
    for (auto mode : {TransportMode::packed24BEPlanar, TransportMode::packed24LEInterleaved,
                      TransportMode::int32LEInterleavedAlignedLow, TransportMode::int32LEInterleavedAlignedHigh}) {
        if (rawText(mode) == text) return mode;
    }
    return std::nullopt;
}

std::optional<SVCoreReferenceDoPPacker::PayloadByteOrder> SVCoreReferenceDoPPacker::payloadByteOrderFromRawText(
    std::string_view text) noexcept {
    // These literals must equal those in rawText, or an order would not survive a round trip.
    if (text == "chronological") return PayloadByteOrder::chronological;
    if (text == "swapped") return PayloadByteOrder::swapped;
    return std::nullopt;
}

std::optional<SVCoreReferenceDoPPackedChunk> SVCoreReferenceDoPPacker::pack(
    std::span<const std::vector<std::uint8_t>> channels, TransportMode mode, PayloadByteOrder payloadOrder) {
    if (channels.empty()) return std::nullopt;
    std::size_t shortest = channels.front().size();
    for (const auto& channel : channels) shortest = std::min(shortest, channel.size());
    // The shortest channel sets the length: channels of 7 and 10 bytes give 3 frames and use 6
    // bytes of each. The rest is dropped, not kept for the next call.
    const std::size_t frames = shortest / 2;
    // Too little input for a frame returns before the marker changes, so the sequence continues
    // with the next chunk.
    if (frames == 0) return std::nullopt;

    const std::size_t channelCount = channels.size();
    // The order refers to positions in memory, whatever the endianness. For bytes A then B under
    // marker 05, chronological gives 05 A B in the planar mode and A B 05 in the little-endian
    // ones; swapped exchanges A and B.
    const bool swapped = payloadOrder == PayloadByteOrder::swapped;
    // Offsets of the earlier and the later DSD byte inside a word.
    const std::size_t earlier = swapped ? 1 : 0;
    const std::size_t later = swapped ? 0 : 1;

    SVCoreReferenceDoPPackedChunk chunk;
    chunk.frameCount = static_cast<std::int64_t>(frames);
    // Even frames of this chunk take `first` and odd ones `second`, so either can be 05, depending
    // on where the previous chunk ended.
    const std::uint8_t first = rawValue(nextMarker_);
    const std::uint8_t second = rawValue(toggled(nextMarker_));

    if (mode == TransportMode::packed24BEPlanar) {
        chunk.payloads.resize(channelCount);
        for (std::size_t c = 0; c < channelCount; ++c) chunk.payloads[c].reserve(3 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            const std::uint8_t marker = (i & 1) ? second : first;
            for (std::size_t c = 0; c < channelCount; ++c) {
                std::uint8_t word[3];
                // Big-endian puts the marker, the top byte of the word, first, which moves both
                // data offsets up by one.
                word[0] = marker;
                word[1 + earlier] = channels[c][2 * i];
                word[1 + later] = channels[c][2 * i + 1];
                chunk.payloads[c].insert(chunk.payloads[c].end(), word, word + 3);
            }
        }
    } else {
        std::vector<std::uint8_t> packed24;
        packed24.reserve(3 * frames * channelCount);
        for (std::size_t i = 0; i < frames; ++i) {
            const std::uint8_t marker = (i & 1) ? second : first;
            for (std::size_t c = 0; c < channelCount; ++c) {
                std::uint8_t word[3];
                word[earlier] = channels[c][2 * i];
                word[later] = channels[c][2 * i + 1];
                // In little-endian order the top byte comes last, so the marker follows the data.
                word[2] = marker;
                packed24.insert(packed24.end(), word, word + 3);
            }
        }
        if (mode == TransportMode::packed24LEInterleaved) {
            chunk.payloads.push_back(std::move(packed24));
        } else {
            // The zero byte sits above the 24 bits (aligned low) or below
            // them (aligned high) of each little-endian 32-bit word.
            const std::size_t shift = mode == TransportMode::int32LEInterleavedAlignedHigh ? 1 : 0;
            // Zero-filled up front, so copying three bytes per word leaves the padding byte in
            // place. The word 69 69 05 becomes 69 69 05 00 aligned low and 00 69 69 05 aligned
            // high.
            std::vector<std::uint8_t> packed32(4 * frames * channelCount, 0);
            for (std::size_t w = 0; w < frames * channelCount; ++w) {
                std::copy_n(packed24.begin() + static_cast<std::ptrdiff_t>(3 * w), 3,
                            packed32.begin() + static_cast<std::ptrdiff_t>(4 * w + shift));
            }
            chunk.payloads.push_back(std::move(packed32));
        }
    }

    // Must follow the packing, which starts from the old marker, and precede the copy into the
    // chunk. Three frames from 05 end on 05, so FA is next; an even count leaves the marker as it
    // was.
    if (frames % 2 == 1) nextMarker_ = toggled(nextMarker_);
    chunk.nextMarker = nextMarker_;
    // The packed little-endian mode neither logs nor uses up the single preview, so a later chunk
    // in another mode can still log it.
    if (mode != TransportMode::packed24LEInterleaved && !loggedPreview_) {
        loggedPreview_ = true;
        logPreview(chunk, mode, payloadOrder, channelCount);
    }
    return chunk;
}

void SVCoreReferenceDoPPacker::logPreview(const SVCoreReferenceDoPPackedChunk& chunk, TransportMode mode,
                                          PayloadByteOrder order, std::size_t channelCount) {
    // The frame number in the text is the previewed count, capped at 4, not the size of the chunk.
    std::string text = "[REF-DOP][PACK] mode=" + std::string(rawText(mode)) +
                       " payloadOrder=" + std::string(rawText(order)) +
                       " frames=" + std::to_string(std::min<std::int64_t>(chunk.frameCount, 4)) + " ";
    if (mode == TransportMode::packed24BEPlanar) {
        for (std::size_t k = 0; k < chunk.payloads.size(); ++k) {
            if (k > 0) text += ' ';
            const auto& payload = chunk.payloads[k];
            // 12 bytes are four 3-byte words of this channel.
            text += "ch" + std::to_string(k) + "=" +
                    hexPreview(std::span(payload.data(), std::min<std::size_t>(12, payload.size())));
        }
    } else {
        const auto& payload = chunk.payloads.front();
        // Four frames of 4-byte words take 16 bytes per channel, so a stereo preview shows at most
        // 32 bytes.
        text += "bytes=" + hexPreview(std::span(payload.data(), std::min(16 * channelCount, payload.size())));
    }
    nadrel::log::write("SorvanCore", "ReferenceDoP", text, nadrel::log::LogLevel::info);
}

void to_json(nadrel::json::Json& json, const SVCoreReferenceDoPPacker::TransportMode& mode) {
    json = std::string(SVCoreReferenceDoPPacker::rawText(mode));
}

void from_json(const nadrel::json::Json& json, SVCoreReferenceDoPPacker::TransportMode& mode) {
    const auto decoded =
        SVCoreReferenceDoPPacker::transportModeFromRawText(nadrel::json::decode<std::string>(json, "mode"));
    // An unknown text throws before the assignment, so `mode` keeps its value.
    if (!decoded) throw nadrel::json::DecodingError("unknown transport mode");
    mode = *decoded;
}

void to_json(nadrel::json::Json& json, const SVCoreReferenceDoPPacker::PayloadByteOrder& order) {
    json = std::string(SVCoreReferenceDoPPacker::rawText(order));
}

void from_json(const nadrel::json::Json& json, SVCoreReferenceDoPPacker::PayloadByteOrder& order) {
    const auto decoded =
        SVCoreReferenceDoPPacker::payloadByteOrderFromRawText(nadrel::json::decode<std::string>(json, "order"));
    if (!decoded) throw nadrel::json::DecodingError("unknown payload byte order");
    order = *decoded;
}

}  // namespace sorvan

/*
 * Feeds canonical DSD bytes from a reader into the DoP packer and hands the packed chunks to
 * callbacks. The file-level decode settles the source facts and the carrier rate, builds a reader
 * and delegates to the reader-level decode, which runs one DecodingLoop. That loop buffers bytes
 * per channel, cuts off even-sized pieces, and carries marker state and frame count from chunk to
 * chunk. Both are returned, so a caller can pass the final state into a later decode to continue
 * the marker alternation.
 */
#include "SorvanCore/DoP/SVCoreDSDDoPDecoder.hpp"

#include "Platform/Errors/Error.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"

#include <algorithm>

namespace sorvan {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Holds the state of one decode and is meant for a single run: frame count, marker state and
// leftover bytes are not reset. The two handlers are kept by reference, so they must outlive the
// object.
class DecodingLoop {
public:
    DecodingLoop(std::int64_t channels, double dsdRate, const SVCoreDSDDoPDecodeOptions& options,
                 SVCoreDoPEncodeState state, const SVCoreDSDDoPDecoder::DiagnosticHandler& onDiagnostic,
                 const SVCoreDSDDoPDecoder::ChunkHandler& onChunk)
        : channels_(std::max<std::int64_t>(1, channels)),
          dsdRate_(dsdRate),
          // Two DSD bytes per channel make one DoP frame.
          flushBytes_(std::max<std::int64_t>(2, 2 * options.flushFrameCount)),
          packerOptions_{options.strictChannelAlignment},
          state_(state),
          onDiagnostic_(onDiagnostic),
          onChunk_(onChunk),
          raw_(static_cast<std::size_t>(channels_)),
          normalized_(static_cast<std::size_t>(channels_)) {}

    SVCoreDSDDoPDecoder::LoopResult run(SVCoreCanonicalDSDReader& reader, const std::stop_token& stop) {
        while (true) {
            // Checked before each read; a stop request ends the decode without packing the bytes
            // still buffered.
            if (stop.stop_requested()) throw nadrel::CancellationError();
            auto buffers = reader.readCanonicalBytes(flushBytes_, stop);
            // No buffers means the end of the stream, the one point where less than a flush unit
            // may go out.
            if (!buffers) {
                emit(true);
                return {frames_, state_};
            }
            if (static_cast<std::int64_t>(buffers->size()) != channels_) throw SVCoreDSDDecoderError::invalidHeader();
            for (std::size_t c = 0; c < buffers->size(); ++c) {
                const auto& buffer = (*buffers)[c];
                raw_[c].insert(raw_[c].end(), buffer.begin(), buffer.end());
                normalized_[c].insert(normalized_[c].end(), buffer.begin(), buffer.end());
            }
            emit(false);
        }
    }

private:
    void emit(bool isFinal) {
        if (raw_.empty() || raw_.size() != normalized_.size()) return;
        std::size_t shortest = normalized_.front().size();
        // A frame needs two bytes from every channel, so the channel with the fewest buffered
        // bytes sets the limit; a surplus in longer channels stays buffered.
        for (const auto& stream : normalized_) shortest = std::min(shortest, stream.size());
        const auto m = static_cast<std::int64_t>(shortest);
        if (m < 2) return;
        std::int64_t take = 0;
        if (isFinal) {
            // At the end an odd last byte cannot fill a frame and is dropped: 277 bytes give 276,
            // or 138 frames.
            take = m - m % 2;
        } else {
            if (m < flushBytes_) return;
            // Takes the largest multiple of the flush unit. With 256 frames the unit is 512 bytes,
            // so 1300 buffered bytes give 1024 now and leave 276 for the next call.
            take = (m / flushBytes_) * flushBytes_;
            take -= take % 2;
            if (take < 2) return;
        }

        std::vector<Bytes> rawPieces;
        std::vector<Bytes> normalizedPieces;
        for (std::size_t c = 0; c < raw_.size(); ++c) {
            rawPieces.emplace_back(raw_[c].begin(),
                                   raw_[c].begin() + std::min<std::ptrdiff_t>(take, static_cast<std::ptrdiff_t>(raw_[c].size())));
            normalizedPieces.emplace_back(normalized_[c].begin(), normalized_[c].begin() + take);
        }
        // Each normalized piece has exactly take bytes, an even number, so the packer sees equal
        // lengths and makes take / 2 frames.
        auto chunk = SVCoreDoPFramePacker::pack(normalizedPieces, state_, packerOptions_, dsdRate_);
        if (onDiagnostic_) {
            // frames_ does not yet include this chunk, so 2 * frames_ is the byte where it starts:
            // after 512 frames the offset is 1024. The pieces can be moved, but the chunk is
            // copied because it is still needed below.
            onDiagnostic_(SVCoreDoPChunkDiagnostic{2 * frames_, std::move(rawPieces), std::move(normalizedPieces), chunk});
        }
        state_ = chunk.nextState;
        frames_ += chunk.frameCount;
        onChunk_(chunk);
        for (std::size_t c = 0; c < raw_.size(); ++c) {
            raw_[c].erase(raw_[c].begin(),
                          raw_[c].begin() + std::min<std::ptrdiff_t>(take, static_cast<std::ptrdiff_t>(raw_[c].size())));
            normalized_[c].erase(normalized_[c].begin(), normalized_[c].begin() + take);
        }
    }

    const std::int64_t channels_;
    const double dsdRate_;
    // Bytes per channel; even and at least 2, so a cut never splits a frame.
    const std::int64_t flushBytes_;
    const SVCoreDoPPackerOptions packerOptions_;
    SVCoreDoPEncodeState state_;
    std::int64_t frames_ = 0;
    const SVCoreDSDDoPDecoder::DiagnosticHandler& onDiagnostic_;
    const SVCoreDSDDoPDecoder::ChunkHandler& onChunk_;
    // Both receive every delivered buffer; the diagnostic shows both.
    std::vector<Bytes> raw_;
    std::vector<Bytes> normalized_;
};

}  // namespace

void to_json(nadrel::json::Json& json, const SVCoreDSDDoPDecodeOptions& options) {
    json = nadrel::json::Json::object();
    nadrel::json::put(json, "flushFrameCount", options.flushFrameCount);
    nadrel::json::put(json, "strictChannelAlignment", options.strictChannelAlignment);
}

// Assigns the fields directly, so the constructor's minimum of 256 does not apply. A stored 0
// still works, as DecodingLoop raises the flush unit to 2 bytes, one frame.
void from_json(const nadrel::json::Json& json, SVCoreDSDDoPDecodeOptions& options) {
    options.flushFrameCount = nadrel::json::required<std::int64_t>(json, "flushFrameCount");
    options.strictChannelAlignment = nadrel::json::required<bool>(json, "strictChannelAlignment");
}

SVCoreDSDDoPDecodeReport SVCoreDSDDoPDecoder::decode(const std::filesystem::path& url,
                                                     const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                                     const SVCoreDSDDoPDecodeOptions& options,
                                                     SVCoreDoPEncodeState initialState,
                                                     const DiagnosticHandler& onDiagnostic,
                                                     const ChunkHandler& onChunk, std::stop_token stop) {
    const SVCoreDSDSourceInfo info = sourceInfo ? *sourceInfo : SVCoreDSDHeaderParser::parse(url);
    const auto rate = static_cast<double>(info.sampleRate);
    const auto carrier = SVCoreDoPFramePacker::carrierSampleRate(rate);
    if (!carrier) throw SVCoreDoPFramePackerError::unsupportedSourceSampleRate(rate);

    // Plain most-significant-bit-first bytes at the file's own rate; the
    // reader closes its file when it goes out of scope, on every path.
    SVCoreCanonicalDSDReader reader(url, info, false, 0, 1);
    const SVCoreCanonicalDSDSourceDescription description{url, info, *carrier};
    const auto result = decode(reader, description, options, initialState, onDiagnostic, onChunk, stop);
    reader.close();
    return {info, options, *carrier, result.encodedFrameCount, result.finalState};
}

SVCoreDSDDoPDecoder::LoopResult SVCoreDSDDoPDecoder::decode(SVCoreCanonicalDSDReader& reader,
                                                            const SVCoreCanonicalDSDSourceDescription& description,
                                                            const SVCoreDSDDoPDecodeOptions& options,
                                                            SVCoreDoPEncodeState initialState,
                                                            const DiagnosticHandler& onDiagnostic,
                                                            const ChunkHandler& onChunk, std::stop_token stop) {
    // The packer derives the carrier from the DSD rate itself, so an unsupported rate in the
    // description shows up only when the first chunk is packed.
    DecodingLoop loop(description.sourceInfo.channels, static_cast<double>(description.sourceInfo.sampleRate), options,
                      initialState, onDiagnostic, onChunk);
    return loop.run(reader, stop);
}

}  // namespace sorvan

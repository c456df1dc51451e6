/*
 * Decodes DSD from a file or byte source into PCM chunks of four forms along one shared path. Each
 * public operation fills a Request and hands it to run, which settles the facts and options,
 * designs the filter, works out a byte budget per channel and picks the DSF or DFF reader. The
 * reader splits each block into one byte run per channel and passes them to a BlockProcessor,
 * which keeps the filter state from block to block and calls the handler. finish must follow the
 * last block, because 16-bit frames wait until a full chunk has gathered.
 */
#include "SorvanCore/DSD/SVCoreDSDPCMDecoder.hpp"

#include "Platform/Errors/Error.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "SorvanCore/DSD/SVCoreDSDFilterDesign.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"
#include "SorvanCore/DSD/SVCoreDSFBlockReader.hpp"
#include "SorvanCore/DSD/SVCoreFileByteSource.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace sorvan {
namespace {

// The chunk forms are little-endian; the samples are handed over as they lie
// in memory.
static_assert(std::endian::native == std::endian::little);

constexpr std::int64_t kDefaultFlushFrameCount = 4096;
// Upper bound of one DFF read in bytes. readDFF rounds it down to whole frames: 6 channels give
// 21,845 × 6 = 131,070.
constexpr std::uint64_t kDFFReadSize = 131'072;

// pcm16 runs on the ring filters and gathers chunks of a fixed size; the three float forms run on
// the block decimators and hand over at most once per block.
enum class Form { pcm16, float32, planar, channel };

// One decode's arguments. It holds references and pointers to the caller's objects, so it must not
// outlive the call. Only the handler its form uses is set: onPlanar for planar, onBytes for the
// other three; both are called without a null test.
struct Request {
    Form form = Form::pcm16;
    const std::optional<SVCoreDSDSourceInfo>& sourceInfo;
    const std::optional<SVCoreDSDDecodeOptions>& options;
    std::optional<SVCoreDSDStartPosition> startPosition;
    // Read by the channel form only; may lie out of range, as selectedChannel clamps it.
    std::int64_t channelIndex = 0;
    const SVCoreDSDCancellationTest& shouldCancel;
    const SVCoreDSDByteChunkHandler* onBytes = nullptr;
    const SVCoreDSDPlanarChunkHandler* onPlanar = nullptr;
};

using Runs = std::vector<std::span<const std::uint8_t>>;

/// Turns per-channel byte runs of one block into PCM of one form.
class BlockProcessor {
public:
    // Sets up only the state the request's form needs; the other form's vectors stay empty. All
    // channels get the same factor and taps.
    BlockProcessor(const Request& request, std::size_t channels, const std::vector<float>& taps,
                   const SVCoreDSDSourceInfo& info, const SVCoreDSDDecodeOptions& options, std::uint64_t framesToSkip)
        : request_(request), channels_(channels), bitOrder_(info.bitOrder),
          expansion_(dsdfilter::expansionTable(info.bitOrder).data()), framesToSkip_(framesToSkip) {
        // The same upper limit as in run, which turns skipped DSD samples into frames; the two
        // must agree or the skip would be counted in frames of another length.
        const std::int64_t factor = std::min(options.decimationFactor, SVCoreDSDDecodeOptions::kMaxDecimationFactor);
        if (request.form == Form::pcm16) {
            flushFrames_ = static_cast<std::size_t>(std::clamp(options.flushFrameCount,
                                                               SVCoreDSDDecodeOptions::kMinFlushFrameCount,
                                                               SVCoreDSDDecodeOptions::kMaxFlushFrameCount));
            for (std::size_t c = 0; c < channels; ++c) rings_.emplace_back(factor, taps);
            // Room for one full chunk. A chunk is handed over as soon as it is full, so pending_
            // never has to grow beyond this.
            pending_.reserve(channels * flushFrames_);
            ringOutputs_.resize(channels);
            frame_.resize(channels);
        } else {
            // A single-channel decode keeps one state, at index 0 whichever channel is selected.
            const std::size_t states = request.form == Form::channel ? 1 : channels;
            for (std::size_t c = 0; c < states; ++c) blocks_.emplace_back(factor, taps);
            outputs_.resize(states);
        }
    }

    /// The channel whose bytes a single-channel decode takes.
    std::size_t selectedChannel() const {
        // In a stereo file index 5 gives 1 and −2 gives 0. There must be at least one channel,
        // since the upper bound is the count less 1.
        return static_cast<std::size_t>(
            std::clamp<std::int64_t>(request_.channelIndex, 0, static_cast<std::int64_t>(channels_) - 1));
    }

    // Takes one run per channel, in file channel order. The runs are views of the reader's buffers
    // and are not kept after the call.
    void consume(const Runs& runs) {
        switch (request_.form) {
            case Form::pcm16: consumeRing(runs); break;
            case Form::float32: consumeInterleaved(runs); break;
            case Form::planar: consumePlanar(runs); break;
            case Form::channel: consumeChannel(runs); break;
        }
    }

    void finish() {
        // Only pcm16 holds frames back. The empty test avoids an empty last chunk: 8192 frames at
        // 4096 per chunk make two chunks and no third.
        if (request_.form == Form::pcm16 && !pending_.empty()) handOverPending();
    }

    std::int64_t frames() const { return frames_; }

private:
    void consumeRing(const Runs& runs) {
        // Channels in step (the usual case) are decimated a run at a time;
        // otherwise byte by byte, so a frame is made only where every channel
        // yielded a sample.
        const bool inStep = std::all_of(runs.begin(), runs.end(), [&](const auto& run) { return run.size() == runs[0].size(); }) &&
                            std::all_of(rings_.begin(), rings_.end(), [&](const DecimationFilterState& ring) {
                                // Equal run lengths are not enough: filters at different stages
                                // yield their samples after different bytes.
                                return ring.stageCounter == rings_[0].stageCounter;
                            });
        if (inStep) {
            consumeRingInStep(runs);
            return;
        }
        // Every byte is fed, even past the end of a shorter run, but no frame can arise there.
        // With runs of 100 and 60 bytes, bytes 60 to 99 reach channel 0 alone, so at most one of
        // two channels yields.
        std::size_t longest = 0;
        for (const auto& run : runs) longest = std::max(longest, run.size());
        for (std::size_t d = 0; d < longest; ++d) {
            std::size_t yielded = 0;
            for (std::size_t c = 0; c < channels_; ++c) {
                if (d >= runs[c].size()) continue;
                if (const auto sample = rings_[c].feed(dsdfilter::toMSBFirst(runs[c][d], bitOrder_))) {
                    frame_[c] = *sample;
                    ++yielded;
                }
            }
            // frame_ may still hold samples from an earlier position, so it is used only when
            // every channel has just written its own. Samples of a partial frame are dropped.
            if (yielded != channels_) continue;
            pending_.insert(pending_.end(), frame_.begin(), frame_.end());
            ++frames_;
            // Testing for equality is enough because pending_ grows by exactly one frame at a
            // time. Stereo at 4096 frames hands over at 8192 samples, which is 16,384 bytes.
            if (pending_.size() == channels_ * flushFrames_) handOverPending();
        }
    }

    // Filters each channel's whole run first, then interleaves the results. Valid only after
    // consumeRing has found the channels in step.
    void consumeRingInStep(const Runs& runs) {
        std::size_t produced = 0;
        for (std::size_t c = 0; c < channels_; ++c) {
            ringOutputs_[c].clear();
            rings_[c].feedRun(runs[c], expansion_, ringOutputs_[c]);
            // Keeps the last channel's count, which stands for all of them because equal runs
            // through filters at the same stage yield equally many samples.
            produced = ringOutputs_[c].size();
        }
        for (std::size_t f = 0; f < produced; ++f) {
            for (std::size_t c = 0; c < channels_; ++c) pending_.push_back(ringOutputs_[c][f]);
            ++frames_;
            // Tested per frame, not per block, since one block may complete a chunk in the middle
            // or fill several.
            if (pending_.size() == channels_ * flushFrames_) handOverPending();
        }
    }

    void handOverPending() {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(pending_.data());
        (*request_.onBytes)(std::span<const std::uint8_t>(bytes, pending_.size() * sizeof(std::int16_t)));
        // Emptied only after the handler returns, since the span points into this vector. The
        // reserved memory stays for the next chunk.
        pending_.clear();
    }

    /// Decimates every channel; returns the frame count common to all. A
    /// channel that got no bytes in this block counts as 0 outputs, so a
    /// truncated last block never reads past a shorter channel.
    std::size_t decimateAll(const Runs& runs) {
        bool anyFed = false;
        std::size_t common = std::numeric_limits<std::size_t>::max();
        for (std::size_t c = 0; c < channels_; ++c) {
            // Cleared even for a channel without bytes; otherwise its samples from the previous
            // block would count again.
            outputs_[c].clear();
            if (!runs[c].empty()) {
                blocks_[c].feedBytes(runs[c], expansion_, outputs_[c]);
                anyFed = true;
            }
            // Outputs of 512 and 300 samples give 300 frames.
            common = std::min(common, outputs_[c].size());
        }
        return anyFed ? common : 0;
    }

    void consumeInterleaved(const Runs& runs) {
        const std::size_t frames = decimateAll(runs);
        if (frames == 0) return;
        // The skip may span blocks. With 700 frames to skip and blocks of 512, the first block is
        // dropped whole and the second loses 188 and hands over 324. Skipped frames have already
        // been through the filters, so the filter history is complete when output begins.
        const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(framesToSkip_, frames));
        framesToSkip_ -= skip;
        if (skip == frames) return;
        interleaved_.resize((frames - skip) * channels_);
        for (std::size_t f = skip; f < frames; ++f)
            for (std::size_t c = 0; c < channels_; ++c) interleaved_[(f - skip) * channels_ + c] = outputs_[c][f];
        // Counts only what is handed over, so the report leaves out skipped frames.
        frames_ += static_cast<std::int64_t>(frames - skip);
        handOverFloats(interleaved_);
    }

    void consumePlanar(const Runs& runs) {
        const std::size_t frames = decimateAll(runs);
        if (frames == 0) return;
        // Cuts longer channels to the common length, so all lists are equally long. It never pads,
        // because frames is the smallest size.
        for (auto& output : outputs_) output.resize(frames);
        frames_ += static_cast<std::int64_t>(frames);
        (*request_.onPlanar)(outputs_);
    }

    // Filters the selected channel's run and ignores the others, though the reader still delivers
    // all of them.
    void consumeChannel(const Runs& runs) {
        const auto& run = runs[selectedChannel()];
        outputs_[0].clear();
        blocks_[0].feedBytes(run, expansion_, outputs_[0]);
        // A short run may not complete a single output sample; the handler then gets no empty
        // chunk, and the filter state carries on into the next block.
        if (outputs_[0].empty()) return;
        frames_ += static_cast<std::int64_t>(outputs_[0].size());
        handOverFloats(outputs_[0]);
    }

    // Shows the floats as bytes without copying. The span points into a buffer that the next block
    // overwrites.
    void handOverFloats(const std::vector<float>& samples) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
        (*request_.onBytes)(std::span<const std::uint8_t>(bytes, samples.size() * sizeof(float)));
    }

    // Borrowed from the caller of run; must outlive the processor.
    const Request& request_;
    std::size_t channels_;
    SVCoreDSDBitOrder bitOrder_;
    // Borrowed pointer into the expansion table for this bit order, handed to every filter call;
    // the table must outlive the processor.
    const float* expansion_;
    // Output frames still to be dropped; only the float32 form counts it down.
    std::uint64_t framesToSkip_;
    std::size_t flushFrames_ = 0;
    // Filter state per channel for pcm16. It lives across blocks, so a block boundary leaves no
    // gap in the output.
    std::vector<DecimationFilterState> rings_;
    std::vector<std::int16_t> frame_;
    std::vector<std::vector<std::int16_t>> ringOutputs_;
    // Interleaved samples waiting for a full chunk, the only output kept from one block to the
    // next.
    std::vector<std::int16_t> pending_;
    std::vector<BlockDecimatorState> blocks_;
    // Scratch lists, one per decimator state, refilled for every block to reuse their memory.
    std::vector<std::vector<float>> outputs_;
    std::vector<float> interleaved_;
    std::int64_t frames_ = 0;
};

// An empty test means the decode cannot be cancelled; calling an empty std::function would throw.
void checkCancellation(const SVCoreDSDCancellationTest& shouldCancel) {
    if (shouldCancel && shouldCancel()) throw nadrel::CancellationError();
}

// Passes each block group from the block reader to the processor. The budget is in bytes per
// channel.
void readDSF(SVCoreRandomAccessByteSource& source, const SVCoreDSDSourceInfo& info, const Request& request,
             std::int64_t budget, BlockProcessor& processor) {
    const std::optional<std::uint64_t> start =
        request.startPosition ? std::optional(request.startPosition->byteOffset) : std::nullopt;
    // Kept outside the callback so that its memory is reused for every group.
    Runs runs;
    SVCoreDSFBlockReader::read(source, info, start, budget, [&](const SVCoreDSFBlockChunk& chunk) {
        checkCancellation(request.shouldCancel);
        // Copies views, not bytes, so they hold only while the callback runs.
        runs.assign(chunk.channelData.begin(), chunk.channelData.end());
        processor.consume(runs);
    });
}

// Reads the data chunk in order and sorts its byte-interleaved frames into one buffer per channel.
// The start offset is absolute in the source, and its byte is taken as channel 0's, so it must lie
// on a frame boundary.
void readDFF(SVCoreRandomAccessByteSource& source, const SVCoreDSDSourceInfo& info, const Request& request,
             std::size_t channels, std::int64_t budget, BlockProcessor& processor) {
    const std::uint64_t start = request.startPosition ? request.startPosition->byteOffset : info.dataOffset;
    // The first test keeps the unsigned subtraction from wrapping. With data at offset 100 and
    // length 50, starts 100 to 149 pass and 150 is refused; an empty data chunk is refused too.
    if (start < info.dataOffset || start - info.dataOffset >= info.dataLength)
        throw SVCoreDSDDecoderError::invalidHeader();
    std::uint64_t remaining = info.dataLength - (start - info.dataOffset);
    std::uint64_t position = start;
    // Whole frames per read, so every block starts with channel 0.
    const std::uint64_t readSize = kDFFReadSize / channels * channels;
    std::vector<std::int64_t> budgets(channels, budget);
    std::vector<std::uint8_t> block;
    std::vector<std::vector<std::uint8_t>> channelBytes(channels);
    Runs runs(channels);
    while (remaining > 0) {
        checkCancellation(request.shouldCancel);
        block.clear();
        const std::size_t got =
            readFully(source, position, static_cast<std::size_t>(std::min(remaining, readSize)), block);
        remaining -= got;
        position += got;
        // The source ended before the data chunk did; what was decoded so far stands as a success.
        if (got == 0) break;
        // Byte f × C + c is channel c's byte of frame f.
        for (std::size_t c = 0; c < channels; ++c) {
            auto& bytes = channelBytes[c];
            bytes.clear();
            // With 2 channels and 5 bytes, channel 0 takes bytes 0, 2 and 4, and channel 1 takes 1
            // and 3. The budget cuts off bytes beyond the sample count, such as padding at the
            // end.
            for (std::size_t i = c; i < got && static_cast<std::int64_t>(bytes.size()) < budgets[c]; i += channels)
                bytes.push_back(block[i]);
            budgets[c] -= static_cast<std::int64_t>(bytes.size());
            // Set only after the buffer is filled, since push_back may move the bytes and leave an
            // earlier view dangling.
            runs[c] = bytes;
        }
        processor.consume(runs);
        // Blocks of whole frames use up all budgets alike, so channel 0 speaks for every channel.
        if (budgets[0] <= 0) break;
    }
}

// The common path of all forms. Nothing reaches the handler until the facts, filter and sample
// count have been settled, so a failure there comes before any chunk.
SVCoreDSDDecodeReport run(SVCoreRandomAccessByteSource& source, const Request& request) {
    const SVCoreDSDSourceInfo info = request.sourceInfo ? *request.sourceInfo : SVCoreDSDHeaderParser::parse(source);
    const SVCoreDSDDecodeOptions options =
        request.options ? *request.options : SVCoreDSDDecodeOptions::defaults(info, kDefaultFlushFrameCount);
    const std::uint64_t channelCount = arithmeticChannels(info);
    // Facts may come from JSON; state is allocated per channel.
    if (channelCount > static_cast<std::uint64_t>(SVCoreDSDHeaderParser::kMaxChannels))
        throw SVCoreDSDDecoderError::invalidHeader();
    const auto channels = static_cast<std::size_t>(channelCount);

    const auto parameters = SVCoreDSDFilterParameters::forDecode(info, options);
    // One set of taps, designed once and used for every channel.
    const auto taps = dsdfilter::designLowPass(parameters.tapCount, parameters.window, parameters.inputSampleRate,
                                               parameters.cutoffHz, parameters.kaiserBeta);

    // A start position brings its own count of what is left; without one the whole file is
    // decoded.
    const std::uint64_t samples =
        request.startPosition ? request.startPosition->remainingSampleCountPerChannel : info.sampleCount;
    if (samples < 8) throw SVCoreDSDDecoderError::invalidHeader();
    // Eight one-bit samples make a byte, and a remainder is dropped: 20 samples give 2 bytes.
    // Dividing first also makes the value fit a signed 64-bit integer.
    const auto budget = static_cast<std::int64_t>(samples / 8);

    std::uint64_t framesToSkip = 0;
    if (request.form == Form::float32 && request.startPosition) {
        // The lower bound of 1 rules out a division by zero. Skipping 1000 DSD samples at factor
        // 64 drops 15 frames; the other 40 samples are left to the caller.
        const auto factor = static_cast<std::uint64_t>(
            std::clamp<std::int64_t>(options.decimationFactor, 1, SVCoreDSDDecodeOptions::kMaxDecimationFactor));
        framesToSkip = request.startPosition->skipDSDSamplesPerChannel / factor;
    }

    BlockProcessor processor(request, channels, taps, info, options, framesToSkip);
    if (info.containerFormat == SVCoreDSDContainerFormat::dsf) {
        readDSF(source, info, request, budget, processor);
    } else {
        readDFF(source, info, request, channels, budget, processor);
    }
    // Reached only when the reader returns normally. After cancellation or a failure, the 16-bit
    // frames still waiting are not handed over.
    processor.finish();
    // The options are reported as given, not with the limits applied during the decode.
    return {info, options, processor.frames()};
}

SVCoreDSDDecodeReport runFile(const std::filesystem::path& url, const Request& request) {
    // Normalising is purely textual: "a/../b" becomes "b" without a look at the file system. The
    // source lives until run returns, so it serves the whole decode.
    SVCoreFileByteSource source(url.lexically_normal());
    return run(source, request);
}

}  // namespace

// Gives 16-bit samples, whereas the decode overload that takes a byte source gives floats.
SVCoreDSDDecodeReport SVCoreDSDPCMDecoder::decode(const std::filesystem::path& url,
                                                  const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                                  const std::optional<SVCoreDSDDecodeOptions>& options,
                                                  const SVCoreDSDCancellationTest& shouldCancel,
                                                  const SVCoreDSDByteChunkHandler& onChunk) {
    return runFile(url, {Form::pcm16, sourceInfo, options, std::nullopt, 0, shouldCancel, &onChunk, nullptr});
}

SVCoreDSDDecodeReport SVCoreDSDPCMDecoder::decodePCM16(SVCoreRandomAccessByteSource& byteSource,
                                                       const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                                       const std::optional<SVCoreDSDDecodeOptions>& options,
                                                       const SVCoreDSDCancellationTest& shouldCancel,
                                                       const SVCoreDSDByteChunkHandler& onChunk) {
    // The temporary Request lasts until run returns, so the references inside it stay valid.
    return run(byteSource, {Form::pcm16, sourceInfo, options, std::nullopt, 0, shouldCancel, &onChunk, nullptr});
}

SVCoreDSDDecodeReport SVCoreDSDPCMDecoder::decodeFloat32(const std::filesystem::path& url,
                                                         const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                                         const std::optional<SVCoreDSDDecodeOptions>& options,
                                                         const std::optional<SVCoreDSDStartPosition>& startPosition,
                                                         const SVCoreDSDCancellationTest& shouldCancel,
                                                         const SVCoreDSDByteChunkHandler& onChunk) {
    // The start position is passed on unchecked; run and the readers apply it, and its offset must
    // belong to the same file as the facts.
    return runFile(url, {Form::float32, sourceInfo, options, startPosition, 0, shouldCancel, &onChunk, nullptr});
}

SVCoreDSDDecodeReport SVCoreDSDPCMDecoder::decode(SVCoreRandomAccessByteSource& byteSource,
                                                  const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                                  const std::optional<SVCoreDSDDecodeOptions>& options,
                                                  const std::optional<SVCoreDSDStartPosition>& startPosition,
                                                  const SVCoreDSDCancellationTest& shouldCancel,
                                                  const SVCoreDSDByteChunkHandler& onChunk) {
    // The one byte-source operation that accepts a start position.
    return run(byteSource, {Form::float32, sourceInfo, options, startPosition, 0, shouldCancel, &onChunk, nullptr});
}

SVCoreDSDDecodeReport SVCoreDSDPCMDecoder::decodePlanar(const std::filesystem::path& url,
                                                        const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                                        const std::optional<SVCoreDSDDecodeOptions>& options,
                                                        const SVCoreDSDCancellationTest& shouldCancel,
                                                        const SVCoreDSDPlanarChunkHandler& onChunk) {
    // The byte handler's slot stays null and the planar handler takes the last one; swapping them
    // would leave consumePlanar with a null pointer.
    return runFile(url, {Form::planar, sourceInfo, options, std::nullopt, 0, shouldCancel, nullptr, &onChunk});
}

SVCoreDSDDecodeReport SVCoreDSDPCMDecoder::decodePlanar(SVCoreRandomAccessByteSource& byteSource,
                                                        const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                                        const std::optional<SVCoreDSDDecodeOptions>& options,
                                                        const SVCoreDSDCancellationTest& shouldCancel,
                                                        const SVCoreDSDPlanarChunkHandler& onChunk) {
    // Without a start position the decode covers the file from its first sample, which is why
    // consumePlanar has no skip.
    return run(byteSource, {Form::planar, sourceInfo, options, std::nullopt, 0, shouldCancel, nullptr, &onChunk});
}

SVCoreDSDDecodeReport SVCoreDSDPCMDecoder::decodeChannel(const std::filesystem::path& url, std::int64_t channelIndex,
                                                         const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                                         const std::optional<SVCoreDSDDecodeOptions>& options,
                                                         const SVCoreDSDCancellationTest& shouldCancel,
                                                         const SVCoreDSDByteChunkHandler& onChunk) {
    // The index goes in as given, because the channel count is not known until run has the facts.
    return runFile(url,
                   {Form::channel, sourceInfo, options, std::nullopt, channelIndex, shouldCancel, &onChunk, nullptr});
}

SVCoreDSDDecodeReport SVCoreDSDPCMDecoder::decodeChannel(SVCoreRandomAccessByteSource& byteSource,
                                                         std::int64_t channelIndex,
                                                         const std::optional<SVCoreDSDSourceInfo>& sourceInfo,
                                                         const std::optional<SVCoreDSDDecodeOptions>& options,
                                                         const SVCoreDSDCancellationTest& shouldCancel,
                                                         const SVCoreDSDByteChunkHandler& onChunk) {
    // The caller's source is only borrowed. Decoding several channels this way reads the data
    // again for each one; decodePlanar delivers them all in one pass.
    return run(byteSource,
               {Form::channel, sourceInfo, options, std::nullopt, channelIndex, shouldCancel, &onChunk, nullptr});
}

}  // namespace sorvan

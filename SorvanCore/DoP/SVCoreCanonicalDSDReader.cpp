/*
 * Pulls DSD payload bytes from a byte source, separates them into one queue per channel and hands
 * them out in equal, even-length buffers. A read call runs container steps until enough output is
 * queued; a step fetches bytes, undoes the layout into the input queues, then moves them through
 * the optional downmodulator into the output queues. Slow work runs without the state lock, so a
 * step notes the seek generation first and compares it again before committing. A seek raises that
 * generation, empties the queues and resets the counters, which makes results still in flight
 * recognisable as stale.
 */
#include "SorvanCore/DoP/SVCoreCanonicalDSDReader.hpp"

#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Log/LogSink.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "SorvanCore/DSD/SVCoreDSDFilterDesign.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"
#include "SorvanCore/DSD/SVCoreFileByteSource.hpp"
#include "SorvanCore/DoP/SVCoreDoPFramePacker.hpp"
#include "SorvanCore/DoP/SVCoreDoPHex.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>

namespace sorvan {

namespace {

constexpr std::int64_t kDefaultDSFBlockSize = 4096;
// DFF is read in slices of this many interleaved bytes.
constexpr std::uint64_t kDFFSliceBytes = 0x20000;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}


// Pins an overflowing product to the largest value instead of wrapping. The seek compares the
// result with the data length, so an overflow counts as past the end, while a wrapped product
// could land on a valid but wrong offset.
std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Strides other than 2, 4 and 8 become 1, so a request for 3 or 0 reads at the source rate. The
// seek arithmetic and the downmodulator both receive this normalised value and must agree on it.
std::int64_t normalisedStride(std::int64_t stride) {
    return (stride == 2 || stride == 4 || stride == 8) ? stride : 1;
}

// Raises a count below 1 to 1, because later code divides by the channel count and sizes its
// queues with it. The upper limit also bounds the size of a DSF block group, which is channels
// times block size.
std::int64_t checkedChannels(const SVCoreDSDSourceInfo& info) {
    const std::int64_t channels = std::max<std::int64_t>(1, info.channels);
    if (channels > SVCoreDSDHeaderParser::kMaxChannels) throw SVCoreDSDDecoderError::invalidHeader();
    return channels;
}

// A missing block size falls back to the default, and a present one below 1 becomes 1, since the
// seek divides by it. A size above the parser's limit throws rather than being clamped, because a
// wrong block size would assign bytes to the wrong channel.
std::int64_t checkedBlockSize(const SVCoreDSDSourceInfo& info) {
    if (!info.dsfBlockSize) return kDefaultDSFBlockSize;
    const std::int64_t size = std::max<std::int64_t>(1, *info.dsfBlockSize);
    if (size > SVCoreDSDHeaderParser::kMaxDSFBlockSize) throw SVCoreDSDDecoderError::invalidHeader();
    return size;
}

// One byte holds 8 one-bit samples, and the division rounds down: 20 samples give 2 bytes and the
// last 4 samples are not delivered.
std::int64_t validBytes(const SVCoreDSDSourceInfo& info) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(info.sampleCount / 8, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

// Gives a reader without a local path a distinct path made of the container name and a random
// UUID. It does not point at a file to open.
std::filesystem::path placeholderURL(const SVCoreDSDSourceInfo& info) {
    return std::filesystem::path("remote-" + std::string(toString(info.containerFormat)) + "-" +
                                 nadrel::Uuid::random().toString());
}

}  // namespace

// The rate is copied out before the parsed info is moved into the result. An unsupported rate
// throws here, so a returned description has a carrier rate.
SVCoreCanonicalDSDSourceDescription SVCoreCanonicalDSDSourceDescription::make(const std::filesystem::path& url) {
    auto info = SVCoreDSDHeaderParser::parse(url);
    const auto rate = static_cast<double>(info.sampleRate);
    const auto carrier = SVCoreDoPFramePacker::carrierSampleRate(rate);
    if (!carrier) throw SVCoreDoPFramePackerError::unsupportedSourceSampleRate(rate);
    return {url, std::move(info), *carrier};
}

double SVCoreCanonicalDSDSourceDescription::durationSeconds() const noexcept {
    if (sourceInfo.sampleRate <= 0 || sourceInfo.sampleCount == 0) return 0;
    return static_cast<double>(sourceInfo.sampleCount) / static_cast<double>(sourceInfo.sampleRate);
}

// Erasing waits until the consumed front is at least as long as the live bytes, so an erase moves
// no more bytes than were taken before it. With 10 stored and 6 consumed, 4 bytes move; with 4
// consumed, nothing is erased yet. The input must not point into this queue's own storage, because
// the insertion may reallocate it.
void SVCoreCanonicalDSDReader::ByteQueue::append(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    // Drop the consumed front once it outweighs what is still queued.
    if (head_ > 0 && head_ >= data_.size() - head_) {
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    data_.insert(data_.end(), bytes, bytes + count);
}

// Asking for more than is queued yields what is there. Taking usually just advances the head; once
// the queue is drained it resets, so the next append has no consumed front to erase.
SVCoreCanonicalDSDReader::Bytes SVCoreCanonicalDSDReader::ByteQueue::take(std::size_t count) {
    count = std::min(count, size());
    const auto first = data_.begin() + static_cast<std::ptrdiff_t>(head_);
    Bytes out(first, first + static_cast<std::ptrdiff_t>(count));
    head_ += count;
    if (head_ == data_.size()) clear();
    return out;
}

void SVCoreCanonicalDSDReader::ByteQueue::clear() noexcept {
    data_.clear();
    head_ = 0;
}

// The initialisers rely on the member declaration order: the derived values read the sourceInfo_
// member, which is declared before them, not the moved-from parameter. The limits are checked
// there too, so unacceptable facts throw before the file source is created in the body.
SVCoreCanonicalDSDReader::SVCoreCanonicalDSDReader(const std::filesystem::path& url, SVCoreDSDSourceInfo sourceInfo,
                                                   bool preserveDSFLSBByteOrder, std::int64_t sourceBytePhaseShift,
                                                   std::int64_t sourceByteStride)
    : url_(url.lexically_normal()),
      sourceInfo_(std::move(sourceInfo)),
      preserveDSFLSBByteOrder_(preserveDSFLSBByteOrder),
      phaseShift_(std::max<std::int64_t>(0, sourceBytePhaseShift)),
      stride_(normalisedStride(sourceByteStride)),
      ownsByteSource_(true),
      channels_(checkedChannels(sourceInfo_)),
      blockSize_(checkedBlockSize(sourceInfo_)),
      validBytesPerChannel_(validBytes(sourceInfo_)),
      isDSF_(sourceInfo_.containerFormat == SVCoreDSDContainerFormat::dsf),
      mirrorBits_(sourceInfo_.bitOrder == SVCoreDSDBitOrder::lsbFirst && !(isDSF_ && preserveDSFLSBByteOrder)) {
    byteSource_ = std::make_shared<SVCoreFileByteSource>(url_);
    setUp();
}

// The placeholder path reads the sourceInfo parameter before it is moved into the member. That
// holds because url_ is declared ahead of sourceInfo_; swapping the two members would make it read
// a moved-from object.
SVCoreCanonicalDSDReader::SVCoreCanonicalDSDReader(std::shared_ptr<SVCoreRandomAccessByteSource> byteSource,
                                                   SVCoreDSDSourceInfo sourceInfo, bool preserveDSFLSBByteOrder,
                                                   std::int64_t sourceBytePhaseShift, std::int64_t sourceByteStride,
                                                   bool ownsByteSource)
    : url_(placeholderURL(sourceInfo)),
      sourceInfo_(std::move(sourceInfo)),
      preserveDSFLSBByteOrder_(preserveDSFLSBByteOrder),
      phaseShift_(std::max<std::int64_t>(0, sourceBytePhaseShift)),
      stride_(normalisedStride(sourceByteStride)),
      byteSource_(std::move(byteSource)),
      ownsByteSource_(ownsByteSource),
      channels_(checkedChannels(sourceInfo_)),
      blockSize_(checkedBlockSize(sourceInfo_)),
      validBytesPerChannel_(validBytes(sourceInfo_)),
      isDSF_(sourceInfo_.containerFormat == SVCoreDSDContainerFormat::dsf),
      mirrorBits_(sourceInfo_.bitOrder == SVCoreDSDBitOrder::lsbFirst && !(isDSF_ && preserveDSFLSBByteOrder)) {
    setUp();
}

// Both constructors end here, after the channel count is known. The per-channel vectors get their
// fixed size now, and later code indexes them by channel without checking. Both remaining counters
// start at the full data length, though reading consults just the one that matches the container.
void SVCoreCanonicalDSDReader::setUp() {
    const auto channelCount = static_cast<std::size_t>(channels_);
    {
        nadrel::MutexLock lock(mutationLock_);
        pendingInputByChannel_.resize(channelCount);
        pendingByChannel_.resize(channelCount);
        consumedByChannel_.assign(channelCount, 0);
        skippedByChannel_.assign(channelCount, 0);
        rawIndexByChannel_.assign(channelCount, 0);
        dsfRemainingData_ = sourceInfo_.dataLength;
        dffRemainingData_ = sourceInfo_.dataLength;
        currentOffset_ = sourceInfo_.dataOffset;
    }
    nadrel::MutexLock lock(downmodulatorLock_);
    downmodulator_ = SVCoreDSDDownmodulator::make(channels_, stride_);
}

SVCoreCanonicalDSDReader::~SVCoreCanonicalDSDReader() { close(); }

// The flag is tested and set under the lock, so one caller at most goes on to close the source.
// The source is closed after the lock is released, so a slow close does not hold up other users of
// the reader state.
void SVCoreCanonicalDSDReader::close() noexcept {
    {
        nadrel::MutexLock lock(mutationLock_);
        if (closed_) return;
        closed_ = true;
    }
    if (ownsByteSource_ && byteSource_) byteSource_->close();
}

SVCoreCanonicalDSDReaderTimingSnapshot SVCoreCanonicalDSDReader::timingSnapshot() const {
    nadrel::MutexLock lock(timingLock_);
    return timing_;
}

void SVCoreCanonicalDSDReader::addTiming(double SVCoreCanonicalDSDReaderTimingSnapshot::*field, double seconds) {
    nadrel::MutexLock lock(timingLock_);
    timing_.*field += seconds;
}

bool SVCoreCanonicalDSDReader::remainingData() {
    nadrel::MutexLock lock(mutationLock_);
    return (isDSF_ ? dsfRemainingData_ : dffRemainingData_) != 0;
}

// The shortest queue decides how much can be delivered, since the returned buffers have equal
// length. Without channels the answer is 0; the initial maximum would otherwise look like plenty
// of data.
std::size_t SVCoreCanonicalDSDReader::smallestPendingLength() const {
    std::size_t smallest = std::numeric_limits<std::size_t>::max();
    for (const auto& queue : pendingByChannel_) smallest = std::min(smallest, queue.size());
    return pendingByChannel_.empty() ? 0 : smallest;
}

// Keeps asking until the count is met, because a source may answer with less: for 8192 wanted
// bytes and a first piece of 5000, the next request is for 3192. An empty piece ends the read, and
// the caller gets what was collected so far. The source is read without the state lock, so a seek
// need not wait for slow input.
SVCoreCanonicalDSDReader::SourceRead SVCoreCanonicalDSDReader::readSource(std::uint64_t count,
                                                                         std::int64_t generation) {
    SourceRead result;
    Bytes& collected = result.bytes;
    if (count < 1) return result;
    collected.reserve(static_cast<std::size_t>(count));
    const auto start = Clock::now();
    // The destructor adds the elapsed time on each way out of the function, including an exception
    // from the source.
    struct RecordTime {
        SVCoreCanonicalDSDReader& reader;
        Clock::time_point start;
        ~RecordTime() { reader.addTiming(&SVCoreCanonicalDSDReaderTimingSnapshot::readSeconds, secondsSince(start)); }
    } recordTime{*this, start};

    while (collected.size() < count) {
        std::uint64_t offset = 0;
        {
            nadrel::MutexLock lock(mutationLock_);
            if (seekGeneration_ != generation) {
                result.stale = true;
                return result;
            }
            offset = currentOffset_;
        }
        const auto missing = static_cast<std::ptrdiff_t>(count - collected.size());
        auto piece = byteSource_->read(offset, missing);
        if (piece.empty()) break;
        // A source that answers more than asked breaks its contract; keep
        // only what was asked so the block arithmetic stays intact.
        const auto take = std::min<std::size_t>(piece.size(), static_cast<std::size_t>(missing));
        {
            // A seek while the read was out moved the offset; advancing it
            // now would skip bytes after the seek target.
            nadrel::MutexLock lock(mutationLock_);
            if (seekGeneration_ != generation) result.stale = true;
            else currentOffset_ += take;
        }
        // Bytes of a stale read are still returned so that the caller can log how many were
        // dropped. Their stale mark keeps them out of the stream.
        collected.insert(collected.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
        if (result.stale) return result;
    }
    return result;
}

// Drops what is left of the phase shift from the front of the run and queues the rest. The shift
// can span blocks: with a shift of 5000 and runs of 4096, the first run is skipped whole, and the
// second skips 904 bytes and delivers 3192. Skipped bytes do not add to the consumed count, which
// is what the channel limit is measured against.
void SVCoreCanonicalDSDReader::normalizeDSFRun(std::size_t channel, const std::uint8_t* run, std::int64_t length) {
    if (length <= 0) return;
    const std::int64_t skip = std::max<std::int64_t>(phaseShift_ - skippedByChannel_[channel], 0);
    if (skip < length) {
        skippedByChannel_[channel] += skip;
        rawIndexByChannel_[channel] += length;
        consumedByChannel_[channel] += length - skip;
        const auto count = static_cast<std::size_t>(length - skip);
        if (mirrorBits_) {
            const auto& mirror = dsdfilter::bitReversalTable();
            std::uint8_t buffer[4096];
            for (std::size_t done = 0; done < count;) {
                const std::size_t n = std::min(count - done, sizeof buffer);
                // Reverses the bit order inside a byte, so 0x01 becomes 0x80, while the order of
                // the bytes stays the same. Working through a fixed buffer avoids a heap
                // allocation for the run.
                for (std::size_t k = 0; k < n; ++k) buffer[k] = mirror[run[skip + static_cast<std::int64_t>(done + k)]];
                pendingInputByChannel_[channel].append(buffer, n);
                done += n;
            }
        } else {
            pendingInputByChannel_[channel].append(run + skip, count);
        }
    } else {
        skippedByChannel_[channel] += length;
        rawIndexByChannel_[channel] += length;
    }
}

// Handles one block group, in which the channels' blocks follow one another: two channels with
// blocks of 4096 bytes make a group of 8192. The call does nothing once the remaining count is 0,
// and an empty read sets that count to 0 so that the reading loop ends even if the source is
// shorter than its stated length.
void SVCoreCanonicalDSDReader::dsfStep() {
    std::int64_t generation = 0;
    std::uint64_t remaining = 0;
    {
        nadrel::MutexLock lock(mutationLock_);
        if (dsfRemainingData_ == 0) return;
        generation = seekGeneration_;
        remaining = dsfRemainingData_;
    }
    const auto groupBytes = static_cast<std::uint64_t>(channels_) * static_cast<std::uint64_t>(blockSize_);
    const auto read = readSource(std::min(remaining, groupBytes), generation);
    const Bytes& group = read.bytes;

    const auto start = Clock::now();
    {
        nadrel::MutexLock lock(mutationLock_);
        if (read.stale || seekGeneration_ != generation) {
            // A seek owns the position now; nothing of this group may reach
            // the stream. Logging takes no lock of ours.
            if (!group.empty())
                logGenerationDrop("processDSF", generation, seekGeneration_, static_cast<std::int64_t>(group.size()));
            return;
        }
        if (group.empty()) {
            dsfRemainingData_ = 0;
            return;
        }
        const auto count = static_cast<std::int64_t>(group.size());
        dsfRemainingData_ -= static_cast<std::uint64_t>(count);
        const std::int64_t perChannel = count / channels_;
        // A group must split evenly, as the block boundaries are derived from its length. With 2
        // channels, 8191 bytes give 4095 per channel, which accounts for just 8190, so the group
        // is rejected.
        if (perChannel <= 0 || channels_ * perChannel != count) throw SVCoreDSDDecoderError::invalidHeader();

        // The skip applies to the first group accepted after a seek and is then cleared. Limiting
        // it to the block length keeps the upper bound of the clamp below from going negative.
        const std::int64_t seekSkip = std::min(dsfSeekSkipBytes_, perChannel);
        dsfSeekSkipBytes_ = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(channels_); ++i) {
            // Cuts the padding off the last block. With 10000 valid bytes and 8192 already
            // consumed, 1808 bytes of a 4096-byte block are used. Once the limit is reached the
            // result is 0 and the run is ignored.
            const std::int64_t take =
                std::clamp<std::int64_t>(validBytesPerChannel_ - consumedByChannel_[i], 0, perChannel - seekSkip);
            normalizeDSFRun(i, group.data() + static_cast<std::int64_t>(i) * perChannel + seekSkip, take);
        }
    }
    addTiming(&SVCoreCanonicalDSDReaderTimingSnapshot::normalizeSeconds, secondsSince(start));
    // Runs after the scope above has released mutationLock_, because the step takes that lock
    // itself.
    downmodulationStep(false);
}

// Separates byte-interleaved channels in one slice. The counters are copied under the lock, the
// slice is processed unlocked on those copies, and queues and counters are then committed together
// if no seek has come in. A seek therefore never finds the bytes of a slice queued without their
// counters.
void SVCoreCanonicalDSDReader::dffStep() {
    std::int64_t generation = 0;
    std::uint64_t remaining = 0;
    {
        nadrel::MutexLock lock(mutationLock_);
        if (dffRemainingData_ == 0) return;
        generation = seekGeneration_;
        remaining = dffRemainingData_;
    }
    const auto channelCount = static_cast<std::uint64_t>(channels_);
    std::uint64_t wanted = std::min(remaining, kDFFSliceBytes);
    // Requests whole frames, one byte per channel, so the next slice starts at channel 0 again.
    // For 6 channels, 131072 is cut to 131070.
    wanted -= wanted % channelCount;
    if (wanted == 0) {
        nadrel::MutexLock lock(mutationLock_);
        // Less than one frame remains, so the stream is finished. The generation check protects a
        // count that a seek may have set since the snapshot; zeroing that one would end the stream
        // at the new position.
        if (seekGeneration_ == generation) dffRemainingData_ = 0;
        return;
    }
    const auto read = readSource(wanted, generation);
    const Bytes& slice = read.bytes;

    std::vector<std::int64_t> consumed;
    std::vector<std::int64_t> skipped;
    std::vector<std::int64_t> rawIndex;
    {
        nadrel::MutexLock lock(mutationLock_);
        if (read.stale || seekGeneration_ != generation) {
            if (!slice.empty())
                logGenerationDrop("processDFF", generation, seekGeneration_, static_cast<std::int64_t>(slice.size()));
            return;
        }
        if (slice.empty()) {
            dffRemainingData_ = 0;
            return;
        }
        dffRemainingData_ -= slice.size();
        if (slice.size() < channelCount) return;
        consumed = consumedByChannel_;
        skipped = skippedByChannel_;
        rawIndex = rawIndexByChannel_;
    }

    const auto start = Clock::now();
    const std::size_t frames = slice.size() / channelCount;
    const auto channelsUsed = static_cast<std::size_t>(channels_);
    std::vector<Bytes> outputs(channelsUsed);
    for (auto& output : outputs) output.reserve(frames);
    const auto& mirror = dsdfilter::bitReversalTable();
    const std::uint8_t* in = slice.data();

    // Handles one frame with the limit and phase shift checked per channel. The input pointer
    // moves on even for a channel that is already full, which keeps the following bytes matched to
    // their channels.
    auto slowFrame = [&] {
        for (std::size_t j = 0; j < channelsUsed; ++j, ++in) {
            if (consumed[j] >= validBytesPerChannel_) continue;
            if (skipped[j] < phaseShift_) {
                ++skipped[j];
            } else {
                outputs[j].push_back(mirrorBits_ ? mirror[*in] : *in);
                ++consumed[j];
            }
            ++rawIndex[j];
        }
    };
    std::size_t frame = 0;
    // Frames in which some channel still drops bytes for the phase shift.
    auto skipping = [&] {
        for (std::size_t j = 0; j < channelsUsed; ++j)
            if (skipped[j] < phaseShift_ && consumed[j] < validBytesPerChannel_) return true;
        return false;
    };
    for (; frame < frames && skipping(); ++frame) slowFrame();
    // Then every byte of every channel counts until the first channel
    // reaches its limit: a plain de-interleave.
    std::int64_t room = std::numeric_limits<std::int64_t>::max();
    // The smallest room left in any channel bounds the fast path, so it needs no limit check per
    // byte. With 10000 valid bytes and 9000 consumed, 1000 frames are copied here and the slow
    // path handles the rest. A full channel makes the room 0 and disables the fast path.
    for (std::size_t j = 0; j < channelsUsed; ++j) room = std::min(room, validBytesPerChannel_ - consumed[j]);
    const std::size_t plain = std::min(frames - frame, static_cast<std::size_t>(std::max<std::int64_t>(room, 0)));
    if (plain > 0) {
        for (std::size_t j = 0; j < channelsUsed; ++j) {
            auto& output = outputs[j];
            const std::size_t at = output.size();
            output.resize(at + plain);
            std::uint8_t* out = output.data() + at;
            // A channel's bytes lie one frame apart: with 2 channels, channel 1 reads positions 1,
            // 3, 5 and so on from the current input.
            const std::uint8_t* source = in + j;
            if (mirrorBits_) {
                for (std::size_t f = 0; f < plain; ++f) out[f] = mirror[source[f * channelsUsed]];
            } else {
                for (std::size_t f = 0; f < plain; ++f) out[f] = source[f * channelsUsed];
            }
            consumed[j] += static_cast<std::int64_t>(plain);
            rawIndex[j] += static_cast<std::int64_t>(plain);
        }
        in += plain * channelsUsed;
        frame += plain;
    }
    for (; frame < frames; ++frame) slowFrame();

    {
        nadrel::MutexLock lock(mutationLock_);
        // The slice was processed without the lock, so a seek may have arrived since the first
        // check. Committing now would overwrite the counters that the seek has set.
        if (seekGeneration_ != generation) {
            std::int64_t dropped = 0;
            for (const auto& output : outputs) dropped += static_cast<std::int64_t>(output.size());
            if (dropped > 0) logGenerationDrop("processDFF", generation, seekGeneration_, dropped);
            return;
        }
        for (std::size_t j = 0; j < outputs.size(); ++j)
            pendingInputByChannel_[j].append(outputs[j].data(), outputs[j].size());
        consumedByChannel_ = std::move(consumed);
        skippedByChannel_ = std::move(skipped);
        rawIndexByChannel_ = std::move(rawIndex);
    }
    addTiming(&SVCoreCanonicalDSDReaderTimingSnapshot::normalizeSeconds, secondsSince(start));
    downmodulationStep(false);
}

// Moves an equal number of bytes per channel from the input queues to the output queues. A final
// step goes ahead even with empty input, so the downmodulator is told that the stream has ended.
// Without a downmodulator the bytes pass through unchanged.
void SVCoreCanonicalDSDReader::downmodulationStep(bool isFinal) {
    std::int64_t generation = 0;
    std::vector<Bytes> taken;
    {
        nadrel::MutexLock lock(mutationLock_);
        generation = seekGeneration_;
        std::size_t smallest = std::numeric_limits<std::size_t>::max();
        for (const auto& queue : pendingInputByChannel_) smallest = std::min(smallest, queue.size());
        if (pendingInputByChannel_.empty() || (!isFinal && smallest < 1)) return;
        taken.reserve(pendingInputByChannel_.size());
        for (auto& queue : pendingInputByChannel_) taken.push_back(queue.take(smallest));
    }

    const auto start = Clock::now();
    std::vector<Bytes> results;
    bool processed = false;
    {
        // The lock order here is downmodulatorLock_ first, then mutationLock_ inside it. Code that
        // took them nested the other way round could deadlock with this step.
        nadrel::MutexLock downmodulatorGuard(downmodulatorLock_);
        bool current = false;
        {
            nadrel::MutexLock lock(mutationLock_);
            current = seekGeneration_ == generation;
        }
        // Stale bytes must not pass through a downmodulator that a seek has
        // just reset: its filters would carry them into the new position.
        if (current) {
            results = downmodulator_ ? downmodulator_->process(taken, isFinal) : std::move(taken);
            processed = true;
        }
    }
    addTiming(&SVCoreCanonicalDSDReaderTimingSnapshot::downmodulateSeconds, secondsSince(start));

    nadrel::MutexLock lock(mutationLock_);
    // A seek can raise the generation while the downmodulator is working, so the results are
    // checked once more before they join the output. Otherwise bytes from the old position would
    // follow the seek.
    if (processed && seekGeneration_ == generation) {
        for (std::size_t c = 0; c < results.size() && c < pendingByChannel_.size(); ++c)
            pendingByChannel_[c].append(results[c].data(), results[c].size());
        return;
    }
    std::int64_t dropped = 0;
    for (const auto& buffer : processed ? results : taken) dropped += static_cast<std::int64_t>(buffer.size());
    if (dropped > 0) logGenerationDrop("downmodulated", generation, seekGeneration_, dropped);
}

// Serves from the queues if they hold enough and otherwise runs container steps until they do or
// the data ends. Bytes beyond the request stay queued for the next call. An odd maximum is rounded
// down on delivery: for 5, the call waits for 5 bytes per channel but returns 4.
std::optional<std::vector<SVCoreCanonicalDSDReader::Bytes>> SVCoreCanonicalDSDReader::readCanonicalBytes(
    std::int64_t maxBytesPerChannel, std::stop_token stop) {
    const auto start = Clock::now();
    if (maxBytesPerChannel < 1) return std::nullopt;
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(maxBytesPerChannel, 2));
    struct RecordTime {
        SVCoreCanonicalDSDReader& reader;
        Clock::time_point start;
        // Runs on each exit after the timer is set up, so calls that return nothing or throw are
        // counted as well.
        ~RecordTime() {
            const double elapsed = secondsSince(start);
            if (elapsed <= 0) return;
            nadrel::MutexLock lock(reader.timingLock_);
            reader.timing_.readCalls += 1;
            reader.timing_.totalSeconds += elapsed;
        }
    } recordTime{*this, start};

    {
        nadrel::MutexLock lock(mutationLock_);
        if (closed_) return std::nullopt;
    }
    bool needMore = false;
    {
        nadrel::MutexLock lock(mutationLock_);
        needMore = smallestPendingLength() < wanted;
    }
    if (needMore) {
        while (remainingData()) {
            // Cancelling between steps leaves the finished steps' bytes in the queues, so a later
            // call can continue from there.
            if (stop.stop_requested()) throw nadrel::CancellationError();
            if (isDSF_) {
                dsfStep();
            } else {
                dffStep();
            }
            nadrel::MutexLock lock(mutationLock_);
            if (smallestPendingLength() >= wanted) break;
        }
    }
    // With no source data left, the final step passes on the remaining input and the end signal
    // before the output is measured.
    if (!remainingData()) downmodulationStep(true);

    std::vector<Bytes> result;
    std::string preview;
    {
        nadrel::MutexLock lock(mutationLock_);
        std::size_t count = std::min(wanted, smallestPendingLength());
        // Delivery is in pairs, as a DoP frame carries 2 bytes per channel. Fewer than 2 bytes in
        // the shortest queue means the end of the stream, and nothing is taken.
        if (count < 2) return std::nullopt;
        count -= count % 2;
        result.reserve(pendingByChannel_.size());
        for (auto& queue : pendingByChannel_) result.push_back(queue.take(count));
        // The preview is logged once after construction and once after a seek, which clears the
        // flag. The text is built under the lock but written after it is released.
        if (!loggedPreview_) {
            loggedPreview_ = true;
            preview = "[REF-DOP][SOURCE] canonical preview container=" +
                      std::string(toString(sourceInfo_.containerFormat)) +
                      " bitOrder=" + std::string(toString(sourceInfo_.bitOrder)) + " normalize=" + normalizationText();
            for (std::size_t k = 0; k < result.size(); ++k) {
                preview += " ch" + std::to_string(k) + "=" +
                           hexPreview(std::span(result[k].data(), std::min<std::size_t>(16, result[k].size())));
            }
        }
    }
    if (!preview.empty()) nadrel::log::write("SorvanCore", "ReferenceDoP", preview, nadrel::log::LogLevel::info);
    return result;
}

// Turns the frame into a byte position per channel, then replaces the whole reading state under
// one lock. With a stride of 2 a frame covers 4 source bytes, so frame 2500 starts at byte 10000.
// Negative frames go to the start, and frames past the end go to the valid length, after which
// reads deliver no further source bytes.
void SVCoreCanonicalDSDReader::seek(std::int64_t frame) {
    // Source bytes per channel before the frame: 2 delivered bytes per
    // channel per DoP frame, times the stride. Clamped before multiplying so
    // a frame far beyond the end cannot overflow.
    const std::int64_t perFrame = 2 * stride_;
    std::int64_t target = 0;
    if (frame > 0) target = frame >= validBytesPerChannel_ / perFrame + 1 ? validBytesPerChannel_ : frame * perFrame;
    target = std::clamp<std::int64_t>(target, 0, validBytesPerChannel_);
    const auto d = static_cast<std::uint64_t>(target);
    const auto channelCount = static_cast<std::uint64_t>(channels_);
    const auto dataLength = sourceInfo_.dataLength;

    {
        nadrel::MutexLock lock(mutationLock_);
        if (closed_) return;
        // Raising the generation under the same lock as the resets below means that a step sees
        // either the old state or the complete new one.
        seekGeneration_ += 1;
        for (auto& queue : pendingInputByChannel_) queue.clear();
        for (auto& queue : pendingByChannel_) queue.clear();
        // Counting starts at the target, as if the earlier bytes had been delivered, so the limit
        // per channel still falls at the same place in the source.
        std::fill(consumedByChannel_.begin(), consumedByChannel_.end(), target);
        std::fill(skippedByChannel_.begin(), skippedByChannel_.end(), 0);
        std::fill(rawIndexByChannel_.begin(), rawIndexByChannel_.end(), target);
        loggedPreview_ = false;

        std::uint64_t skipInto = 0;
        if (isDSF_) {
            const auto block = static_cast<std::uint64_t>(blockSize_);
            // Rounds down to a whole block group. For byte 5000 with blocks of 4096 and 2
            // channels, reading resumes 8192 bytes into the data, and the first 904 bytes of each
            // channel's block are then dropped.
            skipInto = saturatingMultiply(saturatingMultiply(d / block, block), channelCount);
            dsfRemainingData_ = skipInto >= dataLength ? 0 : dataLength - skipInto;
            dffRemainingData_ = dataLength;
            // Resume at the block group holding byte d, but deliver from d:
            // the bytes of each channel's block before d are dropped.
            dsfSeekSkipBytes_ = static_cast<std::int64_t>(d % block);
        } else {
            // Interleaved data can be entered at the exact byte, since position d of every channel
            // lies in one frame that starts at channels times d.
            skipInto = saturatingMultiply(channelCount, d);
            dffRemainingData_ = skipInto >= dataLength ? 0 : dataLength - skipInto;
            dsfRemainingData_ = dataLength;
            dsfSeekSkipBytes_ = 0;
        }
        currentOffset_ = saturatingAdd(sourceInfo_.dataOffset, skipInto);
    }
    {
        // Taken after mutationLock_ is released, because the downmodulation step nests the two
        // locks in the opposite order. Waiting here also lets a running downmodulation finish
        // before its filters are reset.
        nadrel::MutexLock lock(downmodulatorLock_);
        if (downmodulator_) downmodulator_->reset();
    }
    nadrel::log::write("SorvanCore", "ReferenceDoP",
                       "[REF-DOP][READER][SEEK] frame=" + std::to_string(frame) +
                           " dsdBytePerChannel=" + std::to_string(target) +
                           " validBytesPerChannel=" + std::to_string(validBytesPerChannel_) +
                           " container=" + std::string(toString(sourceInfo_.containerFormat)) +
                           " stride=" + std::to_string(stride_) +
                           " sourceDSDHz=" + std::to_string(sourceInfo_.sampleRate) +
                           " containerOffset=" + std::to_string(sourceInfo_.dataOffset),
                       nadrel::log::LogLevel::info);
}

// Describes the byte treatment for the preview log, for example "phaseShift1+bit-reverse". Keeping
// the least-significant-first order is reported for DSF alone, matching the condition that sets
// mirrorBits_.
std::string SVCoreCanonicalDSDReader::normalizationText() const {
    const bool lsb = sourceInfo_.bitOrder == SVCoreDSDBitOrder::lsbFirst;
    const bool lsbPassthrough = preserveDSFLSBByteOrder_ && isDSF_ && lsb;
    const std::string order = lsb ? "bit-reverse" : "passthrough";
    if (phaseShift_ == 0) return lsbPassthrough ? "lsb-passthrough" : order;
    if (lsbPassthrough) return "lsb-passthrough+phaseShift" + std::to_string(phaseShift_);
    return "phaseShift" + std::to_string(phaseShift_) + "+" + order;
}

// Takes both generations as arguments instead of reading the guarded member, so callers can use it
// while they hold mutationLock_.
void SVCoreCanonicalDSDReader::logGenerationDrop(const char* phase, std::int64_t old, std::int64_t current,
                                                 std::int64_t dropped) const {
    nadrel::log::write("SorvanCore", "ReferenceDoP",
                       std::string("[DSD][READER][GENERATION_DROP] phase=") + phase + " old=" + std::to_string(old) +
                           " current=" + std::to_string(current) + " droppedBytes=" + std::to_string(dropped),
                       nadrel::log::LogLevel::error);
}

}  // namespace sorvan

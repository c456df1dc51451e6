/*
 * Converts PCM to one-bit DSD by holding each sample for `ratio` steps of a second-order feedback
 * loop. The public calls check their arguments, describe the input as one view per channel and
 * pass the views to a shared conversion that returns the bytes and a report. One-shot calls start
 * from new modulator states; streaming calls work on a copy of the caller's states and store it
 * back after success. The bit position is not part of that state, so each call begins a new byte.
 */
#include "SorvanCore/Modulation/SVCorePCMToDSDRemodulator.hpp"

#include "SorvanCore/Modulation/SVCoreModulatorInput.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace sorvan {

namespace SVCorePCMToDSDRemodulator {

// Gives the streaming calls the stored channel states by reference, so that they can both copy
// them and assign them back.
struct StreamingAccess {
    static std::vector<ModulatorState>& states(SVCorePCMToDSDStreamingRemodulationState& state) {
        return state.channelStates_;
    }
};

namespace {

/// The headroom the loop uses: decoded options may hold any value, so it is
/// limited as the options' initialiser limits it. A NaN has no place in the
/// range and would let every sample through unlimited: it takes the
/// default.
float headroomAtUse(float headroom) noexcept {
    if (std::isnan(headroom)) return kDefaultModulatorHeadroom;
    // This range reaches further than the CRFB modulators' 0.92: a sample of 0.95 passes unchanged
    // under a headroom of 0.999.
    return std::clamp(headroom, 0.1f, 0.999f);
}

std::int64_t bitCount(std::int64_t frames, std::int64_t ratio) {
    std::int64_t bits = 0;
    // The margin of 7 leaves room for the rounding up to whole bytes in convert, where 12 bits
    // become (12 + 7) / 8 = 2 bytes.
    if (__builtin_mul_overflow(frames, ratio, &bits) || bits > INT64_MAX - 7)
        throw std::length_error("PCM -> DSD remodulation output exceeds the 64-bit range");
    return bits;
}

/// One channel: `frames` samples `stride` apart, from `state`, into `out`
/// (zero-filled, ⌈frames × ratio ÷ 8⌉ bytes). Returns the clipped count.
std::int64_t convertChannel(const float* samples, std::size_t stride, std::int64_t frames, float headroom,
                            std::int64_t ratio, ModulatorState& state, std::uint8_t* out) {
    const float h = headroomAtUse(headroom);
    float i1 = state.integrator1, i2 = state.integrator2, y = state.lastOutput;
    std::int64_t clipped = 0;
    std::uint64_t bit = 0;
    for (std::int64_t f = 0; f < frames; ++f) {
        const float x = samples[static_cast<std::size_t>(f) * stride];
        float c;
        // NaN must be caught first: both limit comparisons below would be false for it, and it
        // would enter the integrators and stay there.
        if (std::isnan(x)) {
            c = 0.0f;
        } else {
            c = x <= -h ? -h : x;
            // A sample exactly at ±h comes out equal to itself and is not counted as clipped.
            c = h < c ? h : c;
        }
        if (c != x) ++clipped;  // also true for a NaN x
        std::int64_t remaining = ratio;
        // Whole bytes at a time while the bit position is on a byte boundary.
        while (remaining >= 8 && bit % 8 == 0) {
            std::uint8_t byte = 0;
            for (int k = 0; k < 8; ++k) {
                // The second integrator uses the first one's new value, and both subtract the
                // previous output bit's level. With i1, i2 and y at 0 and c = 0.5, the eight steps
                // give 1 0 1 1 1 1 0 1, stored as 0xBD; six ones against two zeros average to 0.5.
                i1 = i1 + (c - y);
                i2 = i2 + (i1 - y);
                const bool one = i2 >= 0.0f;
                y = one ? 1.0f : -1.0f;
                byte = static_cast<std::uint8_t>((byte << 1) | (one ? 1u : 0u));
            }
            out[bit / 8] = byte;
            bit += 8;
            remaining -= 8;
        }
        // Takes the bits that do not fill a byte from a boundary. With a ratio of 12, the first
        // frame writes one whole byte and 4 single bits, and the second, starting at bit 12,
        // writes all 12 here. The arithmetic must match the byte loop, or the result would depend
        // on alignment.
        for (; remaining > 0; --remaining) {
            i1 = i1 + (c - y);
            i2 = i2 + (i1 - y);
            const bool one = i2 >= 0.0f;
            y = one ? 1.0f : -1.0f;
            // Only set bits are written, which relies on the buffer being zero-filled and leaves
            // earlier frames' bits in a shared byte alone.
            if (one) out[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
            ++bit;
        }
    }
    state = {i1, i2, y};
    return clipped;
}

// One channel's samples, borrowed from the caller's buffer: planar data has a stride of 1, while
// interleaved channel k starts at offset k with the channel count as stride.
struct ChannelView {
    const float* data;
    std::size_t stride;
};

/// Converts every channel from `states` (updated in place).
Result convert(const std::vector<ChannelView>& channels, std::int64_t frames, float headroom, std::int64_t ratio,
               std::vector<ModulatorState>& states) {
    // The size check comes before any allocation or change to the states.
    const std::int64_t bits = bitCount(frames, ratio);
    const std::int64_t bytes = (bits + 7) / 8;
    Result result;
    result.first.reserve(channels.size());
    std::int64_t clipped = 0;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes), 0);
        clipped += convertChannel(channels[c].data, channels[c].stride, frames, headroom, ratio, states[c], out.data());
        result.first.push_back(std::move(out));
    }
    // The values are matched to the report's fields by position, and all are 64-bit integers, so a
    // swapped pair would still compile.
    result.second = {frames, bytes, bits, ratio, clipped};
    return result;
}

// Keeps one empty byte vector per channel, so callers can index channels as usual; apart from the
// ratio, the report stays at zero.
Result emptyResult(std::int64_t channels, std::int64_t ratio) {
    Result result;
    result.first.resize(static_cast<std::size_t>(channels));
    result.second.oversamplingRatio = ratio;
    return result;
}

std::int64_t checkedRatio(const SVCorePCMToDSDRemodulatorOptions& options) {
    const auto ratio = options.oversamplingRatio();
    if (!ratio)
        throw SVCorePCMToDSDRemodulatorError::nonIntegralOversampling(options.inputSampleRate,
                                                                      options.outputDSDSampleRate);
    return *ratio;
}

/// Planar arrays must all be as long as the first.
void checkLengths(const std::vector<std::vector<float>>& planarPCM) {
    for (std::size_t c = 1; c < planarPCM.size(); ++c) {
        if (planarPCM[c].size() != planarPCM[0].size()) {
            throw SVCorePCMToDSDRemodulatorError::channelLengthMismatch(static_cast<std::int64_t>(planarPCM[0].size()),
                                                                        static_cast<std::int64_t>(planarPCM[c].size()));
        }
    }
}

Result streamInterleaved(const float* samples, std::size_t sampleCount, std::int64_t channels,
                         SVCorePCMToDSDStreamingRemodulationState& state) {
    const std::int64_t ratio = validateStreamingCall(channels, state);
    const auto c = static_cast<std::size_t>(state.channels());
    // Division drops an incomplete last frame: 7 samples in 2 channels convert as 3 frames, and
    // the seventh is not carried into the next call.
    const std::size_t frames = sampleCount / c;
    // No samples, or fewer than one frame: 0 frames, the state unchanged.
    if (frames == 0) return emptyResult(state.channels(), ratio);
    std::vector<ChannelView> views;
    for (std::size_t k = 0; k < c; ++k) views.push_back({samples + k, c});
    // This is a copy, and it is stored back only after the conversion, so an exception in convert
    // leaves the caller's stream where it was.
    auto states = StreamingAccess::states(state);
    auto result = convert(views, static_cast<std::int64_t>(frames), state.options().headroom, ratio, states);
    StreamingAccess::states(state) = std::move(states);
    return result;
}

}  // namespace

Result remodulate(const std::vector<std::vector<float>>& planarPCM, const SVCorePCMToDSDRemodulatorOptions& options) {
    if (planarPCM.empty()) throw SVCorePCMToDSDRemodulatorError::noChannels();
    checkLengths(planarPCM);
    const std::int64_t ratio = checkedRatio(options);
    std::vector<ChannelView> views;
    for (const auto& channel : planarPCM) views.push_back({channel.data(), 1});
    // New states on each call mean that consecutive blocks converted this way do not join up; the
    // streaming calls are for that.
    std::vector<ModulatorState> states(planarPCM.size());
    return convert(views, static_cast<std::int64_t>(planarPCM[0].size()), options.headroom, ratio, states);
}

Result remodulate(std::span<const float> interleavedPCM, std::int64_t channels,
                  const SVCorePCMToDSDRemodulatorOptions& options) {
    const std::int64_t n = std::max<std::int64_t>(channels, 1);
    // Empty input never throws for a ratio that is not integral; it reports 0 instead. Input
    // shorter than one frame is not empty and goes on to the planar overload, where the ratio is
    // checked.
    if (interleavedPCM.empty()) return emptyResult(n, options.oversamplingRatio().value_or(0));
    const auto c = static_cast<std::size_t>(n);
    const std::size_t frames = interleavedPCM.size() / c;
    std::vector<std::vector<float>> planar(c, std::vector<float>(frames));
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t k = 0; k < c; ++k) planar[k][f] = interleavedPCM[f * c + k];
    return remodulate(planar, options);
}

Result remodulateStreaming(std::span<const float> interleavedPCM, std::int64_t channels,
                           SVCorePCMToDSDStreamingRemodulationState& state) {
    return streamInterleaved(interleavedPCM.data(), interleavedPCM.size(), channels, state);
}

Result remodulateStreaming(std::span<const std::uint8_t> interleavedPCMData, std::int64_t channels,
                           SVCorePCMToDSDStreamingRemodulationState& state) {
    const std::size_t samples = interleavedPCMData.size() / sizeof(float);
    // Copied out, as the bytes need not be aligned for floats.
    std::vector<float> floats(samples);
    // An empty vector or span may have a null data pointer, which memcpy must not be given even
    // for zero bytes. Trailing bytes that do not fill a float are left out, so 10 bytes give 2
    // samples.
    if (samples > 0) std::memcpy(floats.data(), interleavedPCMData.data(), samples * sizeof(float));
    if (interleavedPCMData.empty()) {
        const std::int64_t ratio = validateStreamingCall(channels, state);
        return emptyResult(state.channels(), ratio);
    }
    return streamInterleaved(floats.data(), floats.size(), channels, state);
}

Result remodulateStreaming(const std::vector<std::vector<float>>& planarPCM,
                           SVCorePCMToDSDStreamingRemodulationState& state) {
    // The channel count is validated against the state before the lengths are compared, and both
    // checks come before the states are touched.
    const std::int64_t ratio = validateStreamingCall(static_cast<std::int64_t>(planarPCM.size()), state);
    checkLengths(planarPCM);
    if (planarPCM.empty() || planarPCM[0].empty()) return emptyResult(state.channels(), ratio);
    std::vector<ChannelView> views;
    for (const auto& channel : planarPCM) views.push_back({channel.data(), 1});
    auto states = StreamingAccess::states(state);
    auto result =
        convert(views, static_cast<std::int64_t>(planarPCM[0].size()), state.options().headroom, ratio, states);
    StreamingAccess::states(state) = std::move(states);
    return result;
}

}  // namespace SVCorePCMToDSDRemodulator

}  // namespace sorvan

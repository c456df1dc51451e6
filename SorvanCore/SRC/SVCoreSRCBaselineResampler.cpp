/*
 * Converts a stream of interleaved samples by placing a windowed sinc kernel around each output
 * position and summing the input under it. Input is split into one array per channel, rendered as
 * far as the kernel's support reaches, and then dropped once no later output needs it. Three
 * counters tie this together: the stream frame of the oldest live sample, its index in the arrays,
 * and the position of the next output. Finalizing fixes the total output length, pads with zeros
 * and renders the rest. The 16-bit calls convert at the edges and share the same stream state as
 * the float calls.
 */
#include "SorvanCore/SRC/SVCoreSRCBaselineResampler.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sorvan {

namespace {

constexpr int kPhaseCount = 1024;
// Dropped frames stay at the front of the arrays until this many have gathered, because each erase
// moves all remaining samples.
constexpr std::int64_t kCompactionThreshold = 16384;
// Two units in the last place below 1.0 (bits 3F7FFFFE), the largest output.
const float kLargestOutput = std::bit_cast<float>(0x3F7FFFFEu);

// The upper test comes before the narrowing: a double just under 1.0 could round up to 1.0f.
// Anything below 0.9999999 rounds to at most kLargestOutput. A NaN fails both tests and is passed
// through.
float limitOutput(double acc) noexcept {
    if (acc >= 0.9999999) return kLargestOutput;
    if (acc < -1.0) return -1.0f;
    return static_cast<float>(acc);
}

}  // namespace

// Two approximations meet at |x| = 3.75: a polynomial in (x/3.75)² below it, and above it a
// polynomial in 3.75/|x| scaled by e^|x|/√|x|. At x = 0 the result is exactly 1, so the window's
// divisor is never zero for β = 0.
double SVCoreSRCBaselineResampler::besselI0(double x) noexcept {
    const double a = std::fabs(x);
    if (a < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return ((((((0.0045813 * t + 0.0360768) * t + 0.2659732) * t + 1.2067492) * t + 3.0899424) * t + 3.5156229) *
                    t +
                1.0);
    }
    const double y = 3.75 / a;
    return (std::exp(a) / std::sqrt(a)) *
           ((((((((0.00392377 * y - 0.01647633) * y + 0.02635537) * y - 0.02057706) * y + 0.00916281) * y -
               0.00157565) *
                  y +
              0.00225319) *
                 y +
             0.01328592) *
                y +
            0.39894228);
}

std::unique_ptr<SVCoreSRCBaselineResampler> SVCoreSRCBaselineResampler::make(
    std::int64_t inputSampleRate, std::int64_t outputSampleRate, std::int64_t channels, std::int64_t taps,
    double kaiserBeta, double transitionBandRatio, std::optional<double> cutoffRatio) {
    if (inputSampleRate < 1 || outputSampleRate < 1 || channels < 1 || taps < 16 || taps % 2 != 0) return nullptr;
    if (taps > kMaxTaps || channels > kMaxChannels) return nullptr;

    std::unique_ptr<SVCoreSRCBaselineResampler> r(new SVCoreSRCBaselineResampler());
    r->inputSampleRate_ = inputSampleRate;
    r->outputSampleRate_ = outputSampleRate;
    r->channels_ = channels;
    r->taps_ = taps;
    r->kaiserBeta_ = kaiserBeta;
    // A negative or NaN ratio becomes 0 and anything above 0.2 becomes 0.2, so the passband edge
    // derived from it stays between 0.8 and 1.0.
    double transition = transitionBandRatio > 0 ? transitionBandRatio : 0.0;
    if (transition > 0.2) transition = 0.2;
    r->transitionBandRatio_ = transition;
    if (cutoffRatio) {
        double cutoff = *cutoffRatio < 0.01 ? 0.01 : *cutoffRatio;
        if (cutoff > 1.0) cutoff = 1.0;
        r->cutoffRatio_ = cutoff;
    }
    r->halfTaps_ = taps / 2;
    r->sourceStep_ = static_cast<double>(inputSampleRate) / static_cast<double>(outputSampleRate);
    // Downsampling narrows the band to the output's Nyquist frequency; upsampling leaves it at the
    // input's. A cutoff, if given, replaces the edge from the transition band. With a ratio of
    // 0.0075 and no cutoff, 44100 to 48000 gives 1 × 0.9925, and 96000 to 48000 gives 0.5 × 0.9925
    // = 0.49625.
    const double lambda = std::min(static_cast<double>(outputSampleRate) / static_cast<double>(inputSampleRate), 1.0) *
                          (r->cutoffRatio_ ? *r->cutoffRatio_ : 1.0 - r->transitionBandRatio_);
    // The floor applies to extreme ratios: 192000 to 1000 would give about 0.005 and is raised to
    // 0.01.
    r->lowpassScale_ = lambda > 0.01 ? lambda : 0.01;
    r->i0Beta_ = besselI0(kaiserBeta);
    r->kaiserWindow_.resize(static_cast<std::size_t>(taps));
    for (std::int64_t i = 0; i < taps; ++i) {
        // Maps the tap index to −1 … 1, both ends included. The max below keeps rounding from
        // putting a negative number under the square root.
        const double x = (2.0 * static_cast<double>(i)) / static_cast<double>(taps - 1) - 1.0;
        r->kaiserWindow_[static_cast<std::size_t>(i)] =
            besselI0(kaiserBeta * std::sqrt(std::max(1.0 - x * x, 0.0))) / r->i0Beta_;
    }
    // Silence ahead of the stream completes the left half of the first kernel. With 224 taps there
    // are 111 zeros and the buffer starts at frame −111, so output frame 0 covers frames −111 to
    // 112 and is ready after 113 input frames.
    r->channelBuffers_.assign(static_cast<std::size_t>(channels),
                              std::vector<float>(static_cast<std::size_t>(r->halfTaps_ - 1), 0.0f));
    r->bufferStartFrame_ = -(r->halfTaps_ - 1);
    r->kernelCache_.resize(kPhaseCount);
    return r;
}

// Live frames per channel, without the dropped ones still lying at the front. Channel 0 speaks for
// all, since append, padding and erasing treat every channel alike.
std::int64_t SVCoreSRCBaselineResampler::available() const noexcept {
    if (channelBuffers_.empty()) return 0;
    const std::int64_t count = static_cast<std::int64_t>(channelBuffers_[0].size()) - bufferOffset_;
    return count < 0 ? 0 : count;
}

// Deinterleaves whole frames only; samples after the last whole frame are neither stored nor
// counted. The count kept here later decides the total output length.
void SVCoreSRCBaselineResampler::append(std::span<const float> interleaved) {
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t frames = interleaved.size() / channels;
    if (frames < 1) return;
    for (std::size_t c = 0; c < channels; ++c) {
        auto& buffer = channelBuffers_[c];
        buffer.reserve(buffer.size() + frames);
        for (std::size_t f = 0; f < frames; ++f) buffer.push_back(interleaved[f * channels + c]);
    }
    totalInputFrames_ += static_cast<std::int64_t>(frames);
}

// Looks up the kernel by the truncated fraction of the position: 0.91875 × 1024 = 940.8 gives
// phase 940. An empty slot is filled using the exact position asked for, not the start of the
// phase. The returned reference stays valid because the table keeps its size and a filled slot is
// never replaced; render holds two such references at once.
const SVCoreSRCBaselineResampler::Kernel& SVCoreSRCBaselineResampler::kernel(double position) {
    const double base = std::floor(position);
    auto phase = static_cast<int>((position - base) * kPhaseCount);
    if (phase > kPhaseCount - 1) phase = kPhaseCount - 1;
    auto& slot = kernelCache_[static_cast<std::size_t>(phase)];
    if (slot) return *slot;
    Kernel k;
    k.coeffs.resize(static_cast<std::size_t>(taps_));
    // The support runs from taps/2 − 1 frames before the base frame to taps/2 after it, the same
    // range that render checks and indexes.
    const double first = base - static_cast<double>(halfTaps_) + 1.0;
    const double lambda = lowpassScale_;
    for (std::int64_t i = 0; i < taps_; ++i) {
        const double t = ((first + static_cast<double>(i)) - position) * lambda;
        // The centre tap at a whole position has t = 0, where sin(πt)/(πt) would be 0/0; its limit
        // is 1.
        const double s = std::fabs(t) < 1e-9 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        const double h = s * lambda * kaiserWindow_[static_cast<std::size_t>(i)];
        k.coeffs[static_cast<std::size_t>(i)] = h;
        k.sum += h;
    }
    slot = std::move(k);
    return *slot;
}

// Appends one interleaved output frame. `start` is an array index, not a stream frame, and a full
// kernel length of samples must follow it. Six channels, for example, go as a group of four and
// then a group of two.
void SVCoreSRCBaselineResampler::renderFrame(const Kernel& k, std::int64_t start, std::vector<float>& out) const {
    // Up to four channels share one pass over the kernel: their sums are
    // independent, so they overlap in the pipeline while each is still
    // accumulated in tap order.
    const double* h = k.coeffs.data();
    const std::size_t n = k.coeffs.size();
    const std::size_t channelCount = channelBuffers_.size();
    for (std::size_t c = 0; c < channelCount; c += 4) {
        const std::size_t group = std::min<std::size_t>(4, channelCount - c);
        double acc[4] = {0.0, 0.0, 0.0, 0.0};
        const float* samples[4] = {};
        for (std::size_t g = 0; g < group; ++g) samples[g] = channelBuffers_[c + g].data() + start;
        if (group == 4) {
            for (std::size_t j = 0; j < n; ++j) {
                acc[0] += static_cast<double>(samples[0][j]) * h[j];
                acc[1] += static_cast<double>(samples[1][j]) * h[j];
                acc[2] += static_cast<double>(samples[2][j]) * h[j];
                acc[3] += static_cast<double>(samples[3][j]) * h[j];
            }
        } else {
            for (std::size_t g = 0; g < group; ++g)
                for (std::size_t j = 0; j < n; ++j) acc[g] += static_cast<double>(samples[g][j]) * h[j];
        }
        // Dividing by the coefficient sum gives a constant input the same level at every phase. A
        // sum that is tiny or negative is not used as a divisor.
        for (std::size_t g = 0; g < group; ++g) out.push_back(limitOutput(k.sum > 1e-10 ? acc[g] / k.sum : acc[g]));
    }
}

// Gives the same values as two renderFrame calls, with all of frame A written before frame B to
// keep the interleaving. It reads channels 0 and 1 only, so render must not call it for more than
// two.
void SVCoreSRCBaselineResampler::renderPair(const Kernel& ka, std::int64_t startA, const Kernel& kb,
                                            std::int64_t startB, std::vector<float>& out) const {
    // Two consecutive frames of one or two channels in one pass: up to four
    // independent sums, each in tap order.
    const double* ha = ka.coeffs.data();
    const double* hb = kb.coeffs.data();
    const std::size_t n = ka.coeffs.size();
    const float* a0 = channelBuffers_[0].data() + startA;
    const float* b0 = channelBuffers_[0].data() + startB;
    auto finish = [](const Kernel& k, double acc) { return limitOutput(k.sum > 1e-10 ? acc / k.sum : acc); };
    if (channelBuffers_.size() == 1) {
        double accA = 0.0, accB = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            accA += static_cast<double>(a0[j]) * ha[j];
            accB += static_cast<double>(b0[j]) * hb[j];
        }
        out.push_back(finish(ka, accA));
        out.push_back(finish(kb, accB));
        return;
    }
    const float* a1 = channelBuffers_[1].data() + startA;
    const float* b1 = channelBuffers_[1].data() + startB;
    double accA0 = 0.0, accA1 = 0.0, accB0 = 0.0, accB1 = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        accA0 += static_cast<double>(a0[j]) * ha[j];
        accA1 += static_cast<double>(a1[j]) * ha[j];
        accB0 += static_cast<double>(b0[j]) * hb[j];
        accB1 += static_cast<double>(b1[j]) * hb[j];
    }
    out.push_back(finish(ka, accA0));
    out.push_back(finish(ka, accA1));
    out.push_back(finish(kb, accB0));
    out.push_back(finish(kb, accB1));
}

// Produces every output frame whose support is complete, then compacts. Having `taps_` live frames
// is necessary but not enough, so each position is still checked by supportStart.
std::vector<float> SVCoreSRCBaselineResampler::render() {
    const std::int64_t avail = available();
    if (avail < taps_) return {};
    const std::int64_t lastAvailable = bufferStartFrame_ + avail - 1;
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(avail * channels_));
    // Where the support of the frame at `p` starts in the channel arrays;
    // none while it is not complete yet. Inside the live frames every index
    // is valid.
    auto supportStart = [&](double p) -> std::optional<std::int64_t> {
        const auto base = static_cast<std::int64_t>(std::floor(p));
        const std::int64_t first = base - halfTaps_ + 1;
        const std::int64_t last = first + taps_ - 1;
        if (first < bufferStartFrame_ || last > lastAvailable) return std::nullopt;
        return (first - bufferStartFrame_) + bufferOffset_;
    };
    // There is no limit until finalizeFloat32 sets the expected total; before that, only the
    // missing input ends the loop.
    auto mayProduce = [&](std::int64_t produced) {
        return !expectedOutputFrames_ || produced < *expectedOutputFrames_;
    };
    while (mayProduce(outputFramesProduced_)) {
        const double p = nextOutputPosition_;
        const auto startA = supportStart(p);
        if (!startA) break;
        const Kernel& ka = kernel(p);
        // The second frame must be within the limit too, or a pair could overshoot the expected
        // total by one. If its support is incomplete, the first frame is still rendered alone
        // below.
        if (channelBuffers_.size() <= 2 && mayProduce(outputFramesProduced_ + 1)) {
            // The same position arithmetic as two single steps.
            const double q = p + sourceStep_;
            if (const auto startB = supportStart(q)) {
                const Kernel& kb = kernel(q);
                renderPair(ka, *startA, kb, *startB, out);
                outputFramesProduced_ += 2;
                // Positions are built by repeated addition in both paths. Computing them by
                // multiplication would round differently, and the output could then depend on how
                // the blocks were cut.
                nextOutputPosition_ = q + sourceStep_;
                continue;
            }
        }
        renderFrame(ka, *startA, out);
        ++outputFramesProduced_;
        nextOutputPosition_ += sourceStep_;
    }
    compact();
    return out;
}

// Drops frames that lie before the next kernel's support, with three to spare. With 224 taps and a
// next position of 1000.3, the buffer start moves to 886, while the support begins at 889.
void SVCoreSRCBaselineResampler::compact() {
    std::int64_t drop = static_cast<std::int64_t>(std::floor(nextOutputPosition_)) - halfTaps_ - 2 - bufferStartFrame_;
    const std::int64_t avail = available();
    if (drop <= 0 || channelBuffers_.empty() || avail <= 0) return;
    // A large step can put the next position beyond all buffered input; then everything is dropped
    // and the remainder follows in later calls.
    drop = std::min(drop, avail);
    // Start frame and offset move by the same amount, which keeps supportStart's mapping from
    // stream frame to array index intact. The erase below resets only the offset, as the first
    // live frame is unchanged.
    bufferStartFrame_ += drop;
    bufferOffset_ += drop;
    if (bufferOffset_ >= kCompactionThreshold) {
        for (auto& buffer : channelBuffers_) buffer.erase(buffer.begin(), buffer.begin() + bufferOffset_);
        bufferOffset_ = 0;
    }
}

std::vector<float> SVCoreSRCBaselineResampler::processFloat32(std::span<const float> interleaved) {
    if (interleaved.empty()) return {};
    append(interleaved);
    return render();
}

// The expected total must be set before rendering, since it stops the output inside the padding.
// For 1000 frames from 44100 to 48000, 1088.4 rounds to 1088. Any non-empty input yields at least
// one frame, and an empty stream yields none.
std::vector<float> SVCoreSRCBaselineResampler::finalizeFloat32() {
    if (didFinalize_) return {};
    didFinalize_ = true;
    auto expected = std::llround(static_cast<double>(outputSampleRate_) * static_cast<double>(totalInputFrames_) /
                                 static_cast<double>(inputSampleRate_));
    if (expected == 0 && totalInputFrames_ > 0) expected = 1;
    expectedOutputFrames_ = expected;
    // Half a kernel of zeros completes the support of every position up to the last real input
    // frame.
    for (auto& buffer : channelBuffers_) buffer.insert(buffer.end(), static_cast<std::size_t>(halfTaps_), 0.0f);
    return render();
}

namespace {

std::vector<std::uint8_t> toPCM16(const std::vector<float>& samples) {
    std::vector<std::uint8_t> out(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double d = samples[i];
        // The cast truncates toward zero, so 0.5 becomes 16383 and −0.5 becomes −16383. The result
        // lies between −32767 and 32766, the upper end coming from the fixed value used at or
        // above 0.9999695.
        const double v = d < 0.9999695 ? std::max(d, -1.0) * 32767.0 : 32766.000606499998;
        const auto s = static_cast<std::int16_t>(v);
        const auto u = static_cast<std::uint16_t>(s);
        out[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return out;
}

}  // namespace

// Bytes after the last whole frame are ignored. Samples are scaled by 1/32768 here but by 32767 on
// the way out, so an input of 16384 becomes 0.5, which toPCM16 turns into 16383.
std::vector<std::uint8_t> SVCoreSRCBaselineResampler::process(std::span<const std::uint8_t> interleavedPCM16) {
    if (interleavedPCM16.empty()) return {};
    const std::size_t frames = interleavedPCM16.size() / (2 * static_cast<std::size_t>(channels_));
    if (frames >= 1) {
        std::vector<float> samples(frames * static_cast<std::size_t>(channels_));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto u = static_cast<std::uint16_t>(interleavedPCM16[2 * i] | (interleavedPCM16[2 * i + 1] << 8));
            samples[i] = static_cast<float>(static_cast<std::int16_t>(u)) * 3.0517578125e-05f;
        }
        append(samples);
    }
    return toPCM16(render());
}

// Shares the finalized flag with the float form, so whichever of the two runs first gets the tail
// and the other returns nothing.
std::vector<std::uint8_t> SVCoreSRCBaselineResampler::finalize() {
    return toPCM16(finalizeFloat32());
}

}  // namespace sorvan

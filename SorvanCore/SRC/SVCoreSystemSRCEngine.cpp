/*
 * Streams float audio through a replaceable converter, by default one backed by libsoxr. Input is
 * cut into chunks of bounded size, and one output buffer size, derived from the rate ratio, serves
 * both conversion and draining. The factory is kept beside the converter because a reset works by
 * building a new one. Converter errors do not reach the caller as a failure: they are logged and
 * remembered, and the output gained so far is returned.
 */
#include "SorvanCore/SRC/SVCoreSystemSRCEngine.hpp"

#include "Platform/Log/LogSink.hpp"
#include "Platform/Resample/SoxrResampler.hpp"

#include <cmath>

namespace sorvan {

namespace {

using nadrel::resample::SoxrResampler;

/// libsoxr at its very-high quality.
class SoxrConverter final : public SVCoreSystemSRCEngine::Converter {
public:
    explicit SoxrConverter(std::unique_ptr<SoxrResampler> soxr) : soxr_(std::move(soxr)) {}

    // Counts are in frames, not samples; the engine multiplies by the channel count itself.
    Step process(const float* input, std::size_t inputFrames, float* output, std::size_t outputCapacity) override {
        const auto step = soxr_->process(input, inputFrames, output, outputCapacity);
        return {step.consumedFrames, step.producedFrames, step.error};
    }
    Step drain(float* output, std::size_t outputCapacity) override {
        const auto step = soxr_->drain(output, outputCapacity);
        return {step.consumedFrames, step.producedFrames, step.error};
    }

private:
    std::unique_ptr<SoxrResampler> soxr_;
};

// The default ConverterFactory. The channel cast is lossless because make has already checked the
// count's range before any factory call.
std::unique_ptr<SVCoreSystemSRCEngine::Converter> makeSoxrConverter(const SVCoreSRCConfig& config, std::string* error) {
    auto soxr =
        SoxrResampler::make(static_cast<double>(config.inputSampleRate), static_cast<double>(config.outputSampleRate),
                            static_cast<unsigned>(config.channels), SoxrResampler::Quality::veryHigh, error);
    if (!soxr) return nullptr;
    return std::make_unique<SoxrConverter>(std::move(soxr));
}

}  // namespace

// Output frames for one full input chunk at this ratio, rounded up, plus 4096 frames of headroom.
// It stays a double so that make can compare an extreme ratio with the limit before the
// constructor narrows it to 32 bits.
double SVCoreSystemSRCEngine::capacityFor(const SVCoreSRCConfig& config) noexcept {
    return std::ceil(static_cast<double>(config.outputSampleRate) * static_cast<double>(kMaxChunkFrames) /
                     static_cast<double>(config.inputSampleRate)) +
           4096;
}

std::unique_ptr<SVCoreSystemSRCEngine> SVCoreSystemSRCEngine::make(const SVCoreSRCConfig& config) {
    return make(config, makeSoxrConverter);
}

std::unique_ptr<SVCoreSystemSRCEngine> SVCoreSystemSRCEngine::make(const SVCoreSRCConfig& config,
                                                                   ConverterFactory factory) {
    // The sign checks must come first, because capacityFor divides by the input rate.
    if (config.inputSampleRate <= 0 || config.outputSampleRate <= 0 || config.channels <= 0) return nullptr;
    if (config.channels > kMaxChannels || !factory) return nullptr;
    // The output buffers are sized from the rate ratio; a ratio no converter
    // could serve must not size an allocation.
    if (capacityFor(config) > static_cast<double>(kMaxOutputFrameCapacity)) return nullptr;
    std::string error;
    auto converter = factory(config, &error);
    if (!converter) {
        if (!error.empty()) nadrel::log::write("SorvanCore", "SRC", "system converter refused: " + error);
        return nullptr;
    }
    // The factory is moved only after its first call, and the engine keeps it for reset.
    return std::unique_ptr<SVCoreSystemSRCEngine>(
        new SVCoreSystemSRCEngine(config, std::move(factory), std::move(converter)));
}

SVCoreSystemSRCEngine::SVCoreSystemSRCEngine(SVCoreSRCConfig config, ConverterFactory factory,
                                             std::unique_ptr<Converter> converter)
    : config_(std::move(config)),
      outputFrameCapacity_(static_cast<std::uint32_t>(capacityFor(config_))),
      factory_(std::move(factory)),
      converter_(std::move(converter)) {}

SVCoreSystemSRCEngine::~SVCoreSystemSRCEngine() = default;

void SVCoreSystemSRCEngine::recordError(const std::string& where, const std::string& text) {
    nadrel::log::write("SorvanCore", "SRC", "system converter error during " + where + ": " + text);
    lastError_ = text;
}

// Offers the chunk repeatedly, advancing by what the converter consumed, until the input is used
// up and a call leaves room in the buffer. Once the input is used up, further calls pass zero
// frames merely to collect output.
void SVCoreSystemSRCEngine::convertChunk(const float* chunk, std::size_t frames, std::vector<float>& out) {
    const auto channels = static_cast<std::size_t>(config_.channels);
    std::vector<float> buffer(static_cast<std::size_t>(outputFrameCapacity_) * channels);
    const float* pending = chunk;
    std::size_t remaining = frames;
    for (;;) {
        const auto step = converter_->process(pending, remaining, buffer.data(), outputFrameCapacity_);
        // Appended before the error check, so frames produced by a failing step are kept.
        out.insert(out.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(step.producedFrames * channels));
        if (step.error) {
            recordError("conversion", *step.error);
            return;
        }
        pending += step.consumedFrames * channels;
        remaining -= step.consumedFrames;
        // The chunk is handed over once: go on while the converter still
        // holds part of it or filled the whole buffer (it may have more).
        const bool moreToPull = remaining > 0 || step.producedFrames == outputFrameCapacity_;
        // A step that neither consumes nor produces ends the loop, which could otherwise spin
        // forever on input the converter will not take.
        if (!moreToPull || (step.consumedFrames == 0 && step.producedFrames == 0)) return;
    }
}

// Samples after the last whole frame are ignored. The converter keeps its state between chunks, so
// the cuts do not start a new stream.
std::vector<float> SVCoreSystemSRCEngine::processFloat32(std::span<const float> interleaved) {
    if (didFinalize_) return {};
    const auto channels = static_cast<std::size_t>(config_.channels);
    const std::size_t frames = interleaved.size() / channels;
    if (frames < 1) return {};
    std::vector<float> out;
    for (std::size_t at = 0; at < frames; at += kMaxChunkFrames) {
        const std::size_t count = std::min<std::size_t>(kMaxChunkFrames, frames - at);
        convertChunk(interleaved.data() + at * channels, count, out);
    }
    return out;
}

// Drains until a call returns less than a full buffer. The call limit bounds the loop if the
// converter keeps filling it. The flag is set first, so even a failed flush ends the stream.
std::vector<float> SVCoreSystemSRCEngine::finalizeFloat32() {
    if (didFinalize_) return {};
    didFinalize_ = true;
    const auto channels = static_cast<std::size_t>(config_.channels);
    std::vector<float> buffer(static_cast<std::size_t>(outputFrameCapacity_) * channels);
    std::vector<float> out;
    for (int call = 0; call < kMaxDrainCalls; ++call) {
        const auto step = converter_->drain(buffer.data(), outputFrameCapacity_);
        out.insert(out.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(step.producedFrames * channels));
        if (step.error) {
            recordError("flush", *step.error);
            break;
        }
        if (step.producedFrames < outputFrameCapacity_) break;
    }
    return out;
}

// The new converter is built before the old one is released. If that fails, the old converter and
// the finalized flag stay as they were, so a finished stream remains finished.
void SVCoreSystemSRCEngine::reset() {
    std::string error;
    auto fresh = factory_(config_, &error);
    if (!fresh) {
        recordError("reset", error.empty() ? "no converter" : error);
        return;
    }
    converter_ = std::move(fresh);
    didFinalize_ = false;
}

}  // namespace sorvan

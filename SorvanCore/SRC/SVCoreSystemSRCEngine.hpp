#pragma once

#include "SorvanCore/SRC/SVCoreSRCEngine.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sorvan {

/// The engine contract over the system's resampling library (libsoxr at its
/// very-high quality). Conventions:
/// - Each block goes to the converter in chunks of at most 8192 frames;
///   every chunk is pulled out in output buffers of ceil(out × 8192 ÷ in) +
///   4096 frames until the converter has consumed it and has no full buffer
///   left to give.
/// - The flush drains the converter in at most 128 buffers.
/// - Only the rates and the channel count of the configuration are read.
/// - A converter failure ends the current chunk (or the flush) with what was
///   produced; it is logged and kept as the engine's last error.
/// - One thread at a time.
class SVCoreSystemSRCEngine final : public SVCoreSRCEngine {
public:
    static constexpr std::int64_t kMaxChunkFrames = 8192;
    static constexpr int kMaxDrainCalls = 128;
    /// Larger channel counts are refused (the library's own limit is lower).
    static constexpr std::int64_t kMaxChannels = 1024;
    /// Output buffers larger than this (a rate ratio above about 2000) are refused.
    static constexpr std::int64_t kMaxOutputFrameCapacity = std::int64_t{1} << 24;

    /// The pull interface the engine drives: interleaved frames in as far as
    /// the output room allows, then a drain after the end of the input.
    class Converter {
    public:
        struct Step {
            std::size_t consumedFrames = 0;
            std::size_t producedFrames = 0;
            std::optional<std::string> error;
        };
        virtual ~Converter() = default;
        virtual Step process(const float* input, std::size_t inputFrames, float* output,
                             std::size_t outputCapacity) = 0;
        virtual Step drain(float* output, std::size_t outputCapacity) = 0;
    };
    /// Makes a converter for a configuration; none when it cannot (with the
    /// reason in the string, when there is one).
    using ConverterFactory = std::function<std::unique_ptr<Converter>(const SVCoreSRCConfig&, std::string*)>;

    /// None when a rate or the channel count is 0 or below, or the library
    /// refuses the conversion.
    static std::unique_ptr<SVCoreSystemSRCEngine> make(const SVCoreSRCConfig& config);
    /// The same over another converter (tests use one that fails on demand).
    static std::unique_ptr<SVCoreSystemSRCEngine> make(const SVCoreSRCConfig& config, ConverterFactory factory);
    ~SVCoreSystemSRCEngine() override;

    const SVCoreSRCConfig& config() const noexcept override { return config_; }
    std::vector<float> processFloat32(std::span<const float> interleaved) override;
    /// A fresh converter; when one cannot be made nothing changes.
    void reset() override;
    std::vector<float> finalizeFloat32() override;

    std::uint32_t outputFrameCapacity() const noexcept { return outputFrameCapacity_; }
    /// The converter's most recent failure; it stays until the next one.
    const std::optional<std::string>& lastError() const noexcept { return lastError_; }

private:
    SVCoreSystemSRCEngine(SVCoreSRCConfig config, ConverterFactory factory, std::unique_ptr<Converter> converter);
    static double capacityFor(const SVCoreSRCConfig& config) noexcept;
    void convertChunk(const float* chunk, std::size_t frames, std::vector<float>& out);
    void recordError(const std::string& where, const std::string& text);

    SVCoreSRCConfig config_;
    std::uint32_t outputFrameCapacity_;
    ConverterFactory factory_;
    std::unique_ptr<Converter> converter_;
    bool didFinalize_ = false;
    std::optional<std::string> lastError_;
};

}  // namespace sorvan

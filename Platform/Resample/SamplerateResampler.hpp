#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace nadrel::resample {

/// One libsamplerate stream at its best sinc quality, interleaved 32-bit
/// float PCM. A reference for measuring our own converters against.
/// One thread at a time.
class SamplerateResampler {
public:
    struct Step {
        std::size_t consumedFrames = 0;
        std::size_t producedFrames = 0;
        std::optional<std::string> error;
    };

    /// None when the rates or the channel count are not positive or the
    /// library refuses them.
    static std::unique_ptr<SamplerateResampler> make(double inputRate, double outputRate, unsigned channels);
    ~SamplerateResampler();
    SamplerateResampler(const SamplerateResampler&) = delete;
    SamplerateResampler& operator=(const SamplerateResampler&) = delete;

    /// `endOfInput` marks `input` as the last block; then call again with no
    /// input until nothing more is produced.
    Step process(const float* input, std::size_t inputFrames, float* output, std::size_t outputCapacity,
                 bool endOfInput) noexcept;

private:
    struct Handle;
    explicit SamplerateResampler(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> handle_;
};

}  // namespace nadrel::resample

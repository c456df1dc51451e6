#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace nadrel::resample {

/// One libsoxr stream converting interleaved 32-bit float PCM between two
/// rates. Owned by one thread at a time. Input is consumed as far as the
/// output room allows; the caller offers the rest again on the next call.
class SoxrResampler {
public:
    enum class Quality { high, veryHigh };

    struct Step {
        std::size_t consumedFrames = 0;
        std::size_t producedFrames = 0;
        /// libsoxr's error text, when the call failed.
        std::optional<std::string> error;
    };

    /// None when the rates or the channel count are not positive or the
    /// library refuses them; `error` then receives its text, if any.
    static std::unique_ptr<SoxrResampler> make(double inputRate, double outputRate, unsigned channels, Quality quality,
                                               std::string* error = nullptr);
    ~SoxrResampler();
    SoxrResampler(const SoxrResampler&) = delete;
    SoxrResampler& operator=(const SoxrResampler&) = delete;

    unsigned channels() const noexcept { return channels_; }

    /// Converts up to `inputFrames` frames into at most `outputCapacity` frames.
    Step process(const float* input, std::size_t inputFrames, float* output, std::size_t outputCapacity) noexcept;
    /// After the input has ended: gives out what the filter still holds; 0
    /// frames once it is empty.
    Step drain(float* output, std::size_t outputCapacity) noexcept;

private:
    struct Handle;
    SoxrResampler(std::unique_ptr<Handle> handle, unsigned channels);

    std::unique_ptr<Handle> handle_;
    unsigned channels_;
};

}  // namespace nadrel::resample

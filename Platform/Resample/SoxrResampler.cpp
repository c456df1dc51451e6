#include "Platform/Resample/SoxrResampler.hpp"

#include <soxr.h>

namespace nadrel::resample {

struct SoxrResampler::Handle {
    soxr_t soxr = nullptr;
    ~Handle() {
        if (soxr) soxr_delete(soxr);
    }
};

std::unique_ptr<SoxrResampler> SoxrResampler::make(double inputRate, double outputRate, unsigned channels,
                                                   Quality quality, std::string* error) {
    if (!(inputRate > 0) || !(outputRate > 0) || channels == 0) return nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(quality == Quality::veryHigh ? SOXR_VHQ : SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failure = nullptr;
    auto handle = std::make_unique<Handle>();
    handle->soxr = soxr_create(inputRate, outputRate, channels, &failure, &io, &q, &runtime);
    if (failure || !handle->soxr) {
        if (error && failure) *error = failure;
        return nullptr;
    }
    return std::unique_ptr<SoxrResampler>(new SoxrResampler(std::move(handle), channels));
}

SoxrResampler::SoxrResampler(std::unique_ptr<Handle> handle, unsigned channels)
    : handle_(std::move(handle)), channels_(channels) {}

SoxrResampler::~SoxrResampler() = default;

SoxrResampler::Step SoxrResampler::process(const float* input, std::size_t inputFrames, float* output,
                                           std::size_t outputCapacity) noexcept {
    Step step;
    // A null input tells libsoxr the stream has ended, so an empty offer
    // passes a valid pointer.
    static const float kNothing = 0;
    const soxr_error_t failure = soxr_process(handle_->soxr, input ? input : &kNothing, inputFrames,
                                              &step.consumedFrames, output, outputCapacity, &step.producedFrames);
    if (failure) step.error = failure;
    return step;
}

SoxrResampler::Step SoxrResampler::drain(float* output, std::size_t outputCapacity) noexcept {
    Step step;
    const soxr_error_t failure =
        soxr_process(handle_->soxr, nullptr, 0, nullptr, output, outputCapacity, &step.producedFrames);
    if (failure) step.error = failure;
    return step;
}

}  // namespace nadrel::resample

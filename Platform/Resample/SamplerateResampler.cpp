#include "Platform/Resample/SamplerateResampler.hpp"

#include <samplerate.h>

namespace nadrel::resample {

struct SamplerateResampler::Handle {
    SRC_STATE* state = nullptr;
    double ratio = 1;
    ~Handle() {
        if (state) src_delete(state);
    }
};

std::unique_ptr<SamplerateResampler> SamplerateResampler::make(double inputRate, double outputRate, unsigned channels) {
    if (!(inputRate > 0) || !(outputRate > 0) || channels == 0) return nullptr;
    const double ratio = outputRate / inputRate;
    if (!src_is_valid_ratio(ratio)) return nullptr;
    auto handle = std::make_unique<Handle>();
    int error = 0;
    handle->state = src_new(SRC_SINC_BEST_QUALITY, static_cast<int>(channels), &error);
    if (!handle->state || error != 0) return nullptr;
    handle->ratio = ratio;
    return std::unique_ptr<SamplerateResampler>(new SamplerateResampler(std::move(handle)));
}

SamplerateResampler::SamplerateResampler(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

SamplerateResampler::~SamplerateResampler() = default;

SamplerateResampler::Step SamplerateResampler::process(const float* input, std::size_t inputFrames, float* output,
                                                       std::size_t outputCapacity, bool endOfInput) noexcept {
    SRC_DATA data{};
    data.data_in = input;
    data.input_frames = static_cast<long>(inputFrames);
    data.data_out = output;
    data.output_frames = static_cast<long>(outputCapacity);
    data.end_of_input = endOfInput ? 1 : 0;
    data.src_ratio = handle_->ratio;
    Step step;
    const int error = src_process(handle_->state, &data);
    if (error != 0) {
        step.error = src_strerror(error);
        return step;
    }
    step.consumedFrames = static_cast<std::size_t>(data.input_frames_used);
    step.producedFrames = static_cast<std::size_t>(data.output_frames_gen);
    return step;
}

}  // namespace nadrel::resample

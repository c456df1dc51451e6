#include "Nadrel/DirectOutput/RenderEngineOutput.hpp"

#include <cmath>

namespace nadrel {

namespace {

audio::SampleFormat layoutForBits(std::uint32_t bits) {
    switch (bits) {
        case 16: return audio::SampleFormat::s16;
        case 24: return audio::SampleFormat::s24;
        default: return audio::SampleFormat::s32;
    }
}

}  // namespace

RenderEngineOutput::RenderEngineOutput(audio::OutputDeviceSystem& system, SinkOpener opener)
    : system_(system),
      opener_(std::move(opener)),
      callback_(std::make_shared<RenderedCallback>()),
      failure_(std::make_shared<FailureCallback>()) {}

RenderEngineOutput::~RenderEngineOutput() { stop(); }

void RenderEngineOutput::setRenderedCallback(RenderedCallback callback) {
    // Only while stopped: the running engine's notifier reads the callback.
    if (!engine_) *callback_ = std::move(callback);
}

void RenderEngineOutput::setFailureCallback(FailureCallback callback) {
    // Only while stopped: the running engine's notifier reads the callback.
    if (!engine_) *failure_ = std::move(callback);
}

audio::Status RenderEngineOutput::bindOutputDevice(std::uint32_t deviceID) {
    if (deviceID == audio::kNoDevice) return -22;  // -EINVAL
    boundDevice_ = deviceID;
    return 0;
}

void RenderEngineOutput::start(const sorvan::SVCorePCMFormat& format) {
    stop();
    const auto stream = system_.outputStreamFormat(boundDevice_);
    audio::PcmFormat wanted;
    wanted.sampleFormat = layoutForBits(stream ? stream->bitsPerChannel : 32);
    wanted.channels = static_cast<std::uint32_t>(format.channelCount);
    wanted.sampleRate = static_cast<std::uint32_t>(std::lround(format.sampleRate));
    auto sink = opener_ ? opener_(boundDevice_, wanted) : system_.openOutput(boundDevice_, wanted);
    auto callback = callback_;
    auto failure = failure_;
    engine_ = std::make_unique<PCMRenderEngine>(
        std::move(sink), boundDevice_,
        [callback](std::uint64_t tag, std::int64_t frames) {
            if (*callback) (*callback)(tag, frames);
        },
        [failure](long code) {
            if (*failure) (*failure)(code);
        });
    engine_->setVolume(volume_);
    engine_->pause();
    playerStopped_ = true;
    engine_->start();
}

void RenderEngineOutput::stop(bool drainDevice) noexcept {
    if (!engine_) return;
    engine_->stop(drainDevice);
    engine_.reset();
    playerStopped_ = true;
}

bool RenderEngineOutput::isRunning() const { return engine_ && engine_->isRunning(); }

double RenderEngineOutput::rendererSampleRate() const { return engine_ ? engine_->sampleRate() : 0; }

std::optional<std::uint32_t> RenderEngineOutput::outputUnitDeviceID() const {
    if (boundDevice_ == audio::kNoDevice) return std::nullopt;
    return engine_ ? nadrel::outputUnitDeviceID(engine_.get()) : std::optional<std::uint32_t>(boundDevice_);
}

bool RenderEngineOutput::scheduleBuffer(std::span<const float> interleaved, std::uint64_t tag) {
    return engine_ && engine_->schedule(interleaved, tag);
}

std::int64_t RenderEngineOutput::queuedFrames() const { return engine_ ? engine_->queuedFrames() : 0; }

void RenderEngineOutput::stopPlayer() noexcept {
    if (!engine_) return;
    engine_->pause();
    engine_->flush();
    playerStopped_ = true;
}

void RenderEngineOutput::play() {
    if (!engine_) return;
    if (playerStopped_) {
        renderedBase_ = engine_->renderedFrames();
        playerStopped_ = false;
    }
    engine_->play();
}

void RenderEngineOutput::pause() {
    if (engine_) engine_->pause();
}

bool RenderEngineOutput::isPlaying() const { return engine_ && !playerStopped_ && !engine_->isPaused(); }

void RenderEngineOutput::setVolume(float volume) {
    volume_ = volume;
    if (engine_) engine_->setVolume(volume);
}

float RenderEngineOutput::volume() const { return volume_; }

std::optional<std::int64_t> RenderEngineOutput::playerSampleTime() const {
    if (!engine_ || playerStopped_) return std::nullopt;
    return engine_->renderedFrames() - renderedBase_;
}

void RenderEngineOutput::waitUntilIdle() {
    if (engine_) engine_->waitUntilIdle();
}

}  // namespace nadrel

#pragma once

#include "Nadrel/DirectOutput/ExclusiveOutputEngine.hpp"
#include "Nadrel/DirectOutput/PCMRenderEngine.hpp"

#include <functional>
#include <memory>

namespace nadrel {

/// The exclusive engine over the real-time PCMRenderEngine: binding names
/// the claimed device, start() opens that device's stream (the integer
/// layout of the device's bit depth, the source's rate and channels) and
/// starts the writer.
class RenderEngineOutput final : public ExclusiveOutputEngine {
public:
    /// Opens a device's stream; by default the device system's openOutput().
    using SinkOpener = std::function<std::unique_ptr<audio::PcmSink>(std::uint32_t device, const audio::PcmFormat& format)>;

    explicit RenderEngineOutput(audio::OutputDeviceSystem& system, SinkOpener opener = {});
    ~RenderEngineOutput() override;

    void setRenderedCallback(RenderedCallback callback) override;
    void setFailureCallback(FailureCallback callback) override;
    bool hasOutputUnit() const override { return true; }
    audio::Status bindOutputDevice(std::uint32_t deviceID) override;
    void start(const sorvan::SVCorePCMFormat& format) override;
    void stop(bool drainDevice = false) noexcept override;
    bool isRunning() const override;
    double rendererSampleRate() const override;
    std::optional<std::uint32_t> outputUnitDeviceID() const override;
    bool scheduleBuffer(std::span<const float> interleaved, std::uint64_t tag) override;
    std::int64_t queuedFrames() const override;
    void stopPlayer() noexcept override;
    void play() override;
    void pause() override;
    bool isPlaying() const override;
    void setVolume(float volume) override;
    float volume() const override;
    std::optional<std::int64_t> playerSampleTime() const override;

    /// Blocks until every scheduled buffer was rendered and reported (tests
    /// and the end of a capture).
    void waitUntilIdle();

private:
    audio::OutputDeviceSystem& system_;
    SinkOpener opener_;
    std::shared_ptr<RenderedCallback> callback_;
    std::shared_ptr<FailureCallback> failure_;
    std::uint32_t boundDevice_ = 0;
    std::unique_ptr<PCMRenderEngine> engine_;
    bool playerStopped_ = true;
    std::int64_t renderedBase_ = 0;
    float volume_ = 1.0f;
};

}  // namespace nadrel

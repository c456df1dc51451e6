#pragma once

#include "Platform/Audio/OutputDeviceSystem.hpp"
#include "SorvanCore/Output/SVCorePCMFormatFactory.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace nadrel {

/// The exclusive backend's audio engine: an output bound to one claimed
/// device, and a player that plays scheduled buffers in order and reports
/// each rendered buffer. The backend uses it from the main thread; the
/// rendered callback may arrive on any thread.
class ExclusiveOutputEngine {
public:
    using RenderedCallback = std::function<void(std::uint64_t tag, std::int64_t frames)>;
    /// The output failed for good (a negative platform code: -ENODEV for an
    /// unplugged device); it plays nothing more until stopped and started.
    using FailureCallback = std::function<void(long code)>;

    virtual ~ExclusiveOutputEngine() = default;

    virtual void setRenderedCallback(RenderedCallback callback) = 0;
    /// Called at most once per start, on any thread.
    virtual void setFailureCallback(FailureCallback callback) = 0;

    /// Whether there is an output to bind at all.
    virtual bool hasOutputUnit() const = 0;
    /// Binds the output to a device; 0 or the platform's failure status.
    virtual audio::Status bindOutputDevice(std::uint32_t deviceID) = 0;
    /// Connects the player with `format` (float PCM) and starts the engine,
    /// the player stopped. Throws the engine's own error.
    virtual void start(const sorvan::SVCorePCMFormat& format) = 0;
    /// Stops the player, then the engine; queued buffers are dropped without
    /// callbacks. What the device still holds is dropped, or with
    /// `drainDevice` played out first (after a track's natural end, so its
    /// last period is heard). No-op when stopped.
    virtual void stop(bool drainDevice = false) noexcept = 0;
    virtual bool isRunning() const = 0;
    /// The rate the output really renders at; 0 before start().
    virtual double rendererSampleRate() const = 0;
    /// The device the output reports as bound; none when unknown.
    virtual std::optional<std::uint32_t> outputUnitDeviceID() const = 0;

    /// Queues interleaved frames; false when the player cannot take them.
    virtual bool scheduleBuffer(std::span<const float> interleaved, std::uint64_t tag) = 0;
    /// Frames scheduled and not yet rendered.
    virtual std::int64_t queuedFrames() const = 0;
    /// Drops every queued buffer without callbacks and stops the player; its
    /// render time is gone until play().
    virtual void stopPlayer() noexcept = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
    virtual void setVolume(float volume) = 0;
    virtual float volume() const = 0;
    /// Frames rendered since the player last started after a stop; none
    /// while it has no render time (stopped, never played, engine stopped).
    virtual std::optional<std::int64_t> playerSampleTime() const = 0;
};

}  // namespace nadrel

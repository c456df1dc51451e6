#pragma once

#include "Nadrel/DirectOutput/AudioDeviceSession.hpp"
#include "Nadrel/DirectOutput/ExclusiveAudibleState.hpp"
#include "Nadrel/DirectOutput/ExclusiveExecutionAdmission.hpp"
#include "Nadrel/DirectOutput/ExclusiveGainFade.hpp"
#include "Nadrel/DirectOutput/ExclusiveOutputEngine.hpp"
#include "Nadrel/DirectOutput/ExclusiveRenderTimeline.hpp"
#include "Nadrel/DirectOutput/ExclusiveRouteTruth.hpp"
#include "Nadrel/DirectOutput/ExclusiveStallDetector.hpp"
#include "Nadrel/DirectOutput/FirstPCMWatchdog.hpp"
#include "Nadrel/DirectOutput/MainClockTimer.hpp"
#include "Nadrel/DirectOutput/OutputRouteResolution.hpp"
#include "Nadrel/DirectOutput/PCMSource.hpp"
#include "Nadrel/Playback/NadrelPlaybackBackend.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Settings/Settings.hpp"
#include "Platform/SoundServer/SoundServer.hpp"
#include "SorvanCore/Output/SVCoreDeviceOwnershipRegistry.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nadrel {

namespace media {
class FfmpegDecoder;
}

/// The Direct Output playback backend. For one play attempt at a time it
/// claims one output device exclusively (through an AudioDeviceSession: no
/// mixing, the source's own rate, verified), binds its engine to it and
/// plays either a whole local file or the buffers of a PCMSource; it reports
/// what reached the device (output status, signal path) and every failure
/// through the callbacks, so that the coordinator can fall back.
///
/// Threads: every member, callback and state change is on the main thread
/// (the MainExecutor). Off it run the streaming thread of a PCM source
/// (opens the stream and pulls buffers, hopping to the main thread to
/// schedule each one), the file feeder of a file start, the engine's
/// writer, and the timers' sleepers; everything they hand back is posted to
/// the main executor and dropped when the backend is gone or the stream's
/// generation has moved on.
///
/// Log lines go to runtimeLog under "directOutput" and begin with "state=".
class ExclusivePCMBackend final : public NadrelPlaybackBackend {
public:
    /// What the backend works with. Every reference must outlive it.
    struct Environment {
        audio::OutputDeviceSystem& system;
        const Settings& settings;
        sorvan::SVCoreDeviceOwnershipRegistry& ownership;
        MainExecutor& main;
        Clock& clock;
        /// The engine; by default a RenderEngineOutput on `system`.
        std::unique_ptr<ExclusiveOutputEngine> engine;
        /// The device session's wait between rate reads; by default a real sleep.
        AudioDeviceSession::Sleeper sleeper;
        /// The desktop's sound server: "follow system" plays on the ALSA card
        /// of its default output. None: the device system's own default.
        std::shared_ptr<SoundServer> soundServer = nullptr;
    };

    /// What to restore on the claimed device if the backend is destroyed
    /// while it holds the claim.
    struct ExclusiveCleanup {
        std::uint32_t deviceID = 0;
        std::optional<double> sampleRate;
        std::optional<std::uint32_t> mixing;
        bool ownsHog = false;
        bool operator==(const ExclusiveCleanup&) const = default;
        /// Writes straight to the device, each property on its own.
        void restore(audio::OutputDeviceSystem& system) const noexcept;
    };

    static constexpr double kRenderAheadSeconds = 2.0;
    static constexpr double kGainFadeSeconds = ExclusiveGainFade::kDefaultDurationSeconds;
    static constexpr double kStallBudgetSeconds = 2.0;
    static constexpr std::uint32_t kFileChunkFrames = 4096;

    /// Installs the default-output listener; claims nothing.
    explicit ExclusivePCMBackend(Environment environment);
    ~ExclusivePCMBackend() override;

    // NadrelPlaybackBackend
    double currentTime() const override;
    std::optional<double> duration() const override { return source_ ? source_->duration() : std::nullopt; }
    PlaybackOutputStatus outputStatus() const override { return outputStatus_; }
    std::optional<RangeFailure> lastRangeFailure() const override { return std::nullopt; }
    void loadDirectStream(const std::string& url, const CustomHTTPHeaders& headers) override;
    void loadTranscodedStream(const std::string& url, const CustomHTTPHeaders& headers) override;
    void loadLocalFile(const std::filesystem::path& file) override;
    bool startPCMSource(std::shared_ptr<PCMSource> source) override;
    void play() override;
    void pause() override;
    void stop() override;
    void prepareFirstTimelinePCM(double position, std::function<void(TimelinePreparation)> completion) override;

    // Read-outs for diagnostics and tests.
    std::uint64_t streamGeneration() const noexcept { return streamGeneration_; }
    const std::optional<PlaybackSignalPath>& signalPath() const noexcept { return signalPath_; }
    const std::optional<ExclusiveRouteTruth>& lastRouteTruth() const noexcept { return lastRouteTruth_; }
    const std::optional<ExclusiveExecutionAdmission>& lastExecutionAdmission() const noexcept {
        return lastExecutionAdmission_;
    }
    const std::optional<ExclusiveAudibleState>& audibleState() const noexcept { return audibleState_; }
    const std::optional<ExclusiveCleanup>& cleanup() const noexcept { return cleanup_; }
    const ExclusiveRenderTimeline& timeline() const noexcept { return timeline_; }
    const ExclusiveStallDetector& stallDetector() const noexcept { return stallDetector_; }
    const AudioDeviceSession* deviceSession() const noexcept { return deviceSession_.get(); }
    const FirstPCMWatchdog* firstPCMWatchdog() const noexcept { return firstPCMWatchdog_.get(); }
    const ExclusiveGainFade& gainFade() const noexcept { return gainFade_; }
    bool hasReportedEnd() const noexcept { return hasReportedEnd_; }
    /// The attempt number of the last claim (each start has its own).
    std::uint64_t lastAttemptID() const noexcept { return nextAttemptID_ - 1; }
    ExclusiveOutputEngine& engine() noexcept { return *engine_; }

    /// Runs the admission and claim sequence; throws at the failing step.
    /// Public for tests of the sequence; the starts call it after stop().
    ExclusiveExecutionStart admitAndStartExecution(const sorvan::SVCorePCMFormat& format,
                                                   const sorvan::SVCorePCMChannelFacts& channelFacts,
                                                   double sourceSampleRate);

    /// One route check, as the progress task runs it.
    void checkRouteTruth();

    struct PumpShared;

private:
    enum class TagKind : std::uint64_t { stream = 0, file = 1 };

    void refuse(const std::string& reason);
    /// The device stopped taking audio (lost, or a buffer refused): the
    /// attempt ends as a route change does, releasing the claim.
    void outputFailed(std::exception_ptr error, const std::string& reasonWord);
    std::optional<OutputRouteResolution> resolveRoute();
    void publishStatus(PlaybackOutputStatus status);
    void failStart(const std::exception_ptr& error, bool reportItemFailure);
    ExclusiveRouteTruth readRouteTruth(std::uint32_t claimed);
    std::optional<PCMEncoding> deviceEncoding(const AudioOutputFacts& device) const;
    void publishStart(PlaybackSignalPath path, const ExclusiveExecutionStart& start, const char* stateWord);

    // Gain ramp.
    void startGainRamp();
    void cancelGainRamp();

    // File playback.
    void scheduleFile(double seconds);
    void restartFile(double position);
    void stopFileFeeder() noexcept;
    void fileSegmentRendered(std::uint64_t segment, bool last);

    // Streams.
    void startStreaming(double position, std::function<void(TimelinePreparation)> completion);
    void streamOpened(std::uint64_t generation, std::shared_ptr<PCMSourceStream> stream);
    void streamOpenFailed(std::uint64_t generation, std::exception_ptr error);
    bool scheduleBuffer(PCMBuffer buffer, std::uint64_t generation);
    void bufferRendered(std::int64_t frames, std::uint64_t generation);
    void streamReachedEnd(std::uint64_t generation);
    void streamFailed(std::exception_ptr error, std::uint64_t generation);
    void finishIfRenderedToEnd(std::uint64_t generation);
    void cancelPendingPreparation();
    void completePreparation(double start);
    void failPreparation(std::exception_ptr error);
    void retirePump() noexcept;
    void reapPumps() noexcept;

    // Watchdog and progress.
    void armFirstPCMWatchdog(std::uint64_t generation, double budget, sorvan::SVCorePCMSourceTransport transport);
    void firstPCMTimedOut(std::uint64_t generation, double budget, sorvan::SVCorePCMSourceTransport transport);
    void dropFirstPCMWatchdog() noexcept;
    void startProgressTask();
    void progressTick();

    void onDefaultOutputChanged();

    audio::OutputDeviceSystem& system_;
    const Settings& settings_;
    sorvan::SVCoreDeviceOwnershipRegistry& ownership_;
    MainExecutor& main_;
    Clock& clock_;
    AudioDeviceSession::Sleeper sleeper_;
    std::shared_ptr<SoundServer> soundServer_;
    std::unique_ptr<ExclusiveOutputEngine> engine_;
    // Counts engine starts; the engine's failure report names the start it
    // belongs to, so a report of a stopped run is dropped.
    std::shared_ptr<std::atomic<std::uint64_t>> engineRun_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The claim of the running engine, for its failure report to give back
    // on the engine's own thread: a lost device is released as soon as the
    // failing write is seen, not when the main thread next runs.
    struct EngineClaim {
        std::mutex mutex;
        std::shared_ptr<AudioDeviceSession> session;  // guarded by mutex
    };
    std::shared_ptr<EngineClaim> engineClaim_ = std::make_shared<EngineClaim>();
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    // File start.
    std::unique_ptr<media::FfmpegDecoder> file_;
    std::filesystem::path filePath_;
    std::int64_t fileFrameCount_ = 0;
    double sourceSampleRate_ = 0;
    std::uint64_t fileSegment_ = 0;
    double fileSegmentStart_ = 0;
    std::jthread fileFeeder_;

    double pausedAt_ = 0;
    std::optional<audio::OutputDeviceSystem::ListenerId> defaultOutputListener_;
    std::shared_ptr<AudioDeviceSession> deviceSession_;
    std::uint64_t nextAttemptID_ = 1;

    // Stream start.
    std::shared_ptr<PCMSource> source_;
    std::shared_ptr<PCMSourceStream> stream_;
    std::shared_ptr<PumpShared> pump_;
    std::vector<std::shared_ptr<PumpShared>> retiredPumps_;
    std::uint64_t streamGeneration_ = 0;
    double streamBaseFrames_ = 0;
    ExclusiveRenderTimeline timeline_{44100, kRenderAheadSeconds};
    std::unique_ptr<MainClockTimer> progressTask_;
    double lastPublishedProgress_ = 0;
    bool hasReportedEnd_ = false;
    bool itemEnded_ = false;  // the current item played to its end
    double pendingSourceStart_ = 0;
    ExclusiveStallDetector stallDetector_;
    std::function<void(TimelinePreparation)> preparationContinuation_;
    std::unique_ptr<FirstPCMWatchdog> firstPCMWatchdog_;

    std::optional<ExclusiveCleanup> cleanup_;
    std::optional<PlaybackSignalPath> signalPath_;
    std::optional<sorvan::SVCoreDeviceRateVerification> lastRateVerification_;
    std::optional<ExclusiveExecutionAdmission> lastExecutionAdmission_;
    std::optional<ExclusiveRouteTruth> lastRouteTruth_;
    std::optional<ExclusiveAudibleState> audibleState_;
    ExclusiveGainFade gainFade_;
    std::unique_ptr<MainClockTimer> gainRampTask_;
    std::optional<ExclusiveRouteTruth::Verdict> lastLoggedRouteVerdict_;
    PlaybackOutputStatus outputStatus_ = PlaybackOutputStatus::standard();
};

}  // namespace nadrel

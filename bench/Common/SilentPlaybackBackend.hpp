#pragma once

#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Playback/NadrelPlaybackBackend.hpp"

#include <memory>

namespace nadrel::bench {

/// A playback backend that plays nothing: for figures of work that needs a
/// coordinator but never sound.
class SilentPlaybackBackend final : public NadrelPlaybackBackend {
public:
    double currentTime() const override { return 0; }
    PlaybackOutputStatus outputStatus() const override { return PlaybackOutputStatus::standard(); }
    std::optional<RangeFailure> lastRangeFailure() const override { return std::nullopt; }
    void loadDirectStream(const std::string&, const CustomHTTPHeaders&) override {}
    void loadTranscodedStream(const std::string&, const CustomHTTPHeaders&) override {}
    void loadLocalFile(const std::filesystem::path&) override {}
    bool startPCMSource(std::shared_ptr<PCMSource>) override { return false; }
    void play() override {}
    void pause() override {}
    void stop() override {}
    void prepareFirstTimelinePCM(double, std::function<void(TimelinePreparation)>) override {}
};

/// A playback coordinator on two silent backends, for view models whose
/// figures need one.
inline std::shared_ptr<PlaybackCoordinator> silentPlaybackCoordinator(MainExecutor& main, Settings& settings,
                                                                      const Clock& clock, ResourceScheduler& scheduler,
                                                                      PlaybackCoordinator::WorkRunner runBlocking) {
    PlaybackCoordinator::Environment playback;
    playback.main = &main;
    playback.settings = &settings;
    playback.mediaClock = &clock;
    playback.scheduler = &scheduler;
    playback.standardBackend = std::make_shared<SilentPlaybackBackend>();
    playback.exclusiveBackend = std::make_shared<SilentPlaybackBackend>();
    playback.runBlocking = std::move(runBlocking);
    return PlaybackCoordinator::create(std::move(playback));
}

}  // namespace nadrel::bench

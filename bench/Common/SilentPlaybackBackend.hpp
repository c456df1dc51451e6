#pragma once

#include "Nadrel/Playback/NadrelPlaybackBackend.hpp"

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

}  // namespace nadrel::bench

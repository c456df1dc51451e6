#pragma once

#include "Nadrel/Playback/Coordinator/NowPlayingCenter.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Mpris/MprisService.hpp"

#include <memory>

namespace nadrel {

/// The now-playing and remote-command centres on the desktop's MPRIS 2
/// service. Commands arrive on the service's thread and are handed to the
/// main thread; Play/Pause/PlayPause/Next/Previous map to the four remote
/// commands (PlayPause by the state last published, Stop to pause).
/// Without a session bus it keeps the state in memory only. Main thread
/// only, except that the service may be torn down with it.
class MprisNowPlayingCenter final : public NowPlayingCenter,
                                    public RemoteCommandCenter,
                                    public std::enable_shared_from_this<MprisNowPlayingCenter> {
public:
    static std::shared_ptr<MprisNowPlayingCenter> create(MainExecutor& main, mpris::MprisService::Options options = {});

    std::optional<NowPlayingInfo> info() const override { return memory_.info(); }
    void setInfo(std::optional<NowPlayingInfo> info) override;
    NowPlayingPlaybackState playbackState() const override { return memory_.playbackState(); }
    void setPlaybackState(NowPlayingPlaybackState state) override;
    void addHandler(RemoteCommand command, std::function<bool()> handler) override {
        memory_.addHandler(command, std::move(handler));
    }

    bool isExported() const { return service_ != nullptr; }

private:
    explicit MprisNowPlayingCenter(MainExecutor& main) : main_(main) {}
    void receive(mpris::Command command);

    MainExecutor& main_;
    MemoryNowPlayingCenter memory_;
    std::unique_ptr<mpris::MprisService> service_;
};

}  // namespace nadrel

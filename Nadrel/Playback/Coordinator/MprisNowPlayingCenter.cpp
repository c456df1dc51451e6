#include "Nadrel/Playback/Coordinator/MprisNowPlayingCenter.hpp"

namespace nadrel {

std::shared_ptr<MprisNowPlayingCenter> MprisNowPlayingCenter::create(MainExecutor& main,
                                                                     mpris::MprisService::Options options) {
    std::shared_ptr<MprisNowPlayingCenter> center(new MprisNowPlayingCenter(main));
    std::weak_ptr<MprisNowPlayingCenter> weak = center;
    center->service_ = mpris::MprisService::start(std::move(options), [weak, &main](mpris::Command command) {
        main.post([weak, command] {
            if (auto self = weak.lock()) self->receive(command);
        });
    });
    return center;
}

void MprisNowPlayingCenter::setInfo(std::optional<NowPlayingInfo> info) {
    memory_.setInfo(info);
    if (!service_) return;
    if (!info) return service_->setMetadata(std::nullopt);
    mpris::TrackMetadata metadata;
    metadata.trackID = info->trackID.value_or(info->title.value_or("current"));
    metadata.title = info->title.value_or("");
    if (info->artist) metadata.artists.push_back(*info->artist);
    metadata.album = info->albumTitle.value_or("");
    metadata.lengthSeconds = info->durationSeconds;
    service_->setMetadata(std::move(metadata));
    if (info->elapsedSeconds) service_->setPosition(*info->elapsedSeconds);
}

void MprisNowPlayingCenter::setPlaybackState(NowPlayingPlaybackState state) {
    memory_.setPlaybackState(state);
    if (!service_) return;
    switch (state) {
        case NowPlayingPlaybackState::playing: return service_->setPlaybackStatus(mpris::PlaybackStatus::playing);
        case NowPlayingPlaybackState::paused: return service_->setPlaybackStatus(mpris::PlaybackStatus::paused);
        case NowPlayingPlaybackState::stopped: return service_->setPlaybackStatus(mpris::PlaybackStatus::stopped);
    }
}

void MprisNowPlayingCenter::receive(mpris::Command command) {
    switch (command) {
        case mpris::Command::play: memory_.send(RemoteCommand::play); return;
        case mpris::Command::pause:
        case mpris::Command::stop: memory_.send(RemoteCommand::pause); return;
        case mpris::Command::playPause:
            memory_.send(memory_.playbackState() == NowPlayingPlaybackState::playing ? RemoteCommand::pause
                                                                                     : RemoteCommand::play);
            return;
        case mpris::Command::next: memory_.send(RemoteCommand::nextTrack); return;
        case mpris::Command::previous: memory_.send(RemoteCommand::previousTrack); return;
    }
}

}  // namespace nadrel

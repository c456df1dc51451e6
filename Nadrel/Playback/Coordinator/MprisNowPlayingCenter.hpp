#pragma once

#include "Nadrel/Playback/Coordinator/NowPlayingCenter.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Concurrency/SerialQueue.hpp"
#include "Platform/Image/Image.hpp"
#include "Platform/Mpris/MprisService.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace nadrel {

/// The now-playing and remote-command centres on the desktop's MPRIS 2
/// service. Commands arrive on the service's thread and are handed to the
/// main thread; Play/Pause/PlayPause/Next/Previous/Stop map to the remote
/// commands (PlayPause by the state last published; Stop to pause when no
/// one handles stop), Seek and SetPosition to the seek handlers.
///
/// What is set during one main-thread turn reaches the desktop together at
/// its end: the coordinator's entry at a commit and the owner's fuller one
/// for the same start are one change, with the status, not a few.
///
/// The position the desktop reads is the elapsed time of the info moved on
/// at the info's rate while the state is playing; an info that only brings
/// a cover leaves it running. A cover is encoded as PNG and written once per
/// artwork identifier to a file in `artworkFolder`, both on the centre's own
/// serial queue, and shown as its file:// URL; an entry (with its status)
/// waits for its cover's file so that it goes out whole, once. The folder
/// keeps the most recent covers only.
///
/// Without a session bus it keeps the state in memory only. Main thread
/// only, except that the service may be torn down with it.
class MprisNowPlayingCenter final : public NowPlayingCenter,
                                    public RemoteCommandCenter,
                                    public std::enable_shared_from_this<MprisNowPlayingCenter> {
public:
    /// Cover files kept in the folder; older ones are removed.
    static constexpr std::size_t kKeptCoverFiles = 32;

    /// Turns a cover into the bytes of its PNG file; runs on the centre's
    /// queue. Throws when it cannot.
    using CoverEncoder = std::function<std::string(const image::Image&)>;

    /// `artworkFolder` empty: no covers are published. `encodeCover` empty:
    /// the PNG codec's.
    static std::shared_ptr<MprisNowPlayingCenter> create(MainExecutor& main, mpris::MprisService::Options options = {},
                                                         std::filesystem::path artworkFolder = {},
                                                         CoverEncoder encodeCover = {});

    std::optional<NowPlayingInfo> info() const override { return memory_.info(); }
    void setInfo(std::optional<NowPlayingInfo> info) override;
    NowPlayingPlaybackState playbackState() const override { return memory_.playbackState(); }
    void setPlaybackState(NowPlayingPlaybackState state) override;
    void positionJumped() override;
    void setTransportAvailability(TransportAvailability availability) override;
    void addHandler(RemoteCommand command, std::function<bool()> handler) override {
        memory_.addHandler(command, std::move(handler));
    }
    void addSeekHandler(std::function<bool(double)> handler) override { memory_.addSeekHandler(std::move(handler)); }

    bool isExported() const { return service_ != nullptr; }
    /// The position the desktop reads now, in seconds (0 without a service).
    double position() const { return service_ ? service_->position() : 0; }

private:
    MprisNowPlayingCenter(MainExecutor& main, std::filesystem::path artworkFolder, CoverEncoder encodeCover)
        : main_(main), artworkFolder_(std::move(artworkFolder)), encodeCover_(std::move(encodeCover)) {}
    void receive(mpris::Command command);
    void receiveSeek(double target);
    /// The rate the position moves at under the state published last.
    double rate() const;
    /// Publishes at the end of this main-thread turn.
    void schedulePublication();
    void publish();
    /// The file:// URL of the artwork's file; empty when it cannot be
    /// written; none while it is being written (the write starts here).
    std::optional<std::string> coverURL(const NowPlayingArtwork& artwork);
    /// A write ended: `url` empty when it failed.
    void coverWritten(const std::string& name, const std::string& url);

    MainExecutor& main_;
    std::filesystem::path artworkFolder_;
    CoverEncoder encodeCover_;
    MemoryNowPlayingCenter memory_;
    std::unique_ptr<mpris::MprisService> service_;
    bool publicationScheduled_ = false;
    /// The owner set the elapsed time (or the track) since the last publication.
    bool positionSet_ = false;
    bool positionJumped_ = false;
    /// Covers written in this run: file name to URL.
    std::map<std::string, std::string> writtenCovers_;
    std::set<std::string> coversBeingWritten_;
    /// Covers whose write failed; tried again once the owner sets an entry.
    std::set<std::string> failedCovers_;
    /// Encodes, writes, syncs and prunes cover files. Declared last: it ends
    /// first, after the writes already asked for.
    std::unique_ptr<SerialQueue> coverWriter_;
};

}  // namespace nadrel

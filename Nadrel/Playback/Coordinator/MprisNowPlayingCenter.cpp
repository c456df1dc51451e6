/*
 * Mirrors the now-playing state to the desktop's MPRIS service and passes the desktop's commands
 * back to registered handlers. Setters store into memory_ at once, then schedulePublication
 * gathers the changes of a turn into one publish call. An entry with artwork may stop there until
 * its cover file is written on the serial queue; coverWritten then schedules publish again. The
 * flags positionSet_ and positionJumped_ carry across that wait. Service callbacks post to the
 * main thread before touching the object, so its state needs no lock.
 */
#include "Nadrel/Playback/Coordinator/MprisNowPlayingCenter.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Image/ImageCodec.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

namespace nadrel {

namespace {

/// A file:// URL of an absolute path: unreserved bytes and "/" as they
/// are, every other byte percent-encoded.
std::string fileURL(const std::filesystem::path& path) {
    std::string out = "file://";
    for (unsigned char c : path.string()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            // Four characters hold the percent sign, two hex digits and the terminator: a space,
            // 0x20, becomes "%20".
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

/// Removes the oldest cover files beyond `kept`, never `keep` itself.
void pruneCovers(const std::filesystem::path& folder, const std::filesystem::path& keep, std::size_t kept) {
    std::error_code error;
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error) || it->path() == keep) continue;
        files.emplace_back(it->last_write_time(error), it->path());
    }
    // The added 1 counts `keep`, which the loop skipped. With 33 other files and `kept` at 32, the
    // excess is 2, so the two oldest go.
    if (files.size() + 1 <= kept) return;
    std::sort(files.begin(), files.end());
    const std::size_t excess = files.size() + 1 - kept;
    for (std::size_t i = 0; i < excess; ++i) std::filesystem::remove(files[i].second, error);
}

}  // namespace

std::shared_ptr<MprisNowPlayingCenter> MprisNowPlayingCenter::create(MainExecutor& main,
                                                                     mpris::MprisService::Options options,
                                                                     std::filesystem::path artworkFolder,
                                                                     CoverEncoder encodeCover) {
    if (!encodeCover) encodeCover = [](const image::Image& cover) { return image::encodePng(cover); };
    std::shared_ptr<MprisNowPlayingCenter> center(
        new MprisNowPlayingCenter(main, std::move(artworkFolder), std::move(encodeCover)));
    // The centre owns the service, so its callbacks hold the centre weakly; a command posted
    // before the centre went away then does nothing.
    std::weak_ptr<MprisNowPlayingCenter> weak = center;
    center->service_ = mpris::MprisService::start(
        std::move(options),
        [weak, &main](mpris::Command command) {
            main.post([weak, command] {
                if (auto self = weak.lock()) self->receive(command);
            });
        },
        [weak, &main](double target) {
            main.post([weak, target] {
                if (auto self = weak.lock()) self->receiveSeek(target);
            });
        });
    return center;
}

double MprisNowPlayingCenter::rate() const {
    if (memory_.playbackState() != NowPlayingPlaybackState::playing) return 0;
    const auto info = memory_.info();
    // An info without a rate plays at normal speed, while an explicit 0 stays 0.
    return info && info->playbackRate ? *info->playbackRate : 1.0;
}

void MprisNowPlayingCenter::setInfo(std::optional<NowPlayingInfo> info) {
    // Only a new cover: the position runs on from where it is.
    bool coverOnly = false;
    if (auto before = memory_.info(); before && info && before != info) {
        // With the new artwork put into the old info, equality means nothing else differed.
        // Setting an identical info is not cover-only, because the outer test needs a difference,
        // so its elapsed time is applied again.
        before->artwork = info->artwork;
        coverOnly = before == info;
    }
    memory_.setInfo(std::move(info));
    if (!service_) return;
    if (!coverOnly) positionSet_ = true;
    // Failed covers get another try only here. A publication caused by coverWritten leaves the set
    // alone, so a cover that keeps failing cannot loop between writing and publishing.
    failedCovers_.clear();
    schedulePublication();
}

void MprisNowPlayingCenter::setPlaybackState(NowPlayingPlaybackState state) {
    memory_.setPlaybackState(state);
    if (service_) schedulePublication();
}

void MprisNowPlayingCenter::positionJumped() {
    memory_.positionJumped();
    if (!service_) return;
    positionJumped_ = true;
    schedulePublication();
}

void MprisNowPlayingCenter::setTransportAvailability(TransportAvailability availability) {
    memory_.setTransportAvailability(availability);
    // Capabilities go to the service at once and do not wait for the gathered publication.
    if (!service_) return;
    service_->setCapabilities(mpris::Capabilities{availability.canPlay, availability.canGoNext,
                                                  availability.canGoPrevious, availability.canSeek});
}

void MprisNowPlayingCenter::schedulePublication() {
    // The first request of a turn posts the publication; later ones find the flag set and rely on
    // that post.
    if (std::exchange(publicationScheduled_, true)) return;
    main_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->publish();
    });
}

void MprisNowPlayingCenter::publish() {
    // Cleared before the early return below, or the end of a cover write could not schedule the
    // next publication.
    publicationScheduled_ = false;
    const auto info = memory_.info();
    std::optional<mpris::TrackMetadata> metadata;
    if (info) {
        mpris::TrackMetadata entry;
        entry.trackID = info->trackID.value_or(info->title.value_or("current"));
        entry.title = info->title.value_or("");
        if (info->artist) entry.artists.push_back(*info->artist);
        entry.album = info->albumTitle.value_or("");
        entry.lengthSeconds = info->durationSeconds;
        if (info->artwork) {
            // The entry, with its status and position, waits for its cover's
            // file (written a moment from now) and then goes out once, whole;
            // coverWritten publishes again.
            const auto url = coverURL(*info->artwork);
            // Returning before the position flags are consumed keeps a set or jumped position
            // pending for the publication that follows the write.
            if (!url) return;
            entry.artURL = *url;
        }
        metadata = std::move(entry);
    }
    // The elapsed time the owner set, or where the position has moved on to
    // (a new state changes only the rate from now on).
    double at = service_->position();
    // A newly set elapsed time wins once: 12.5 gives 12.5, an info without one keeps the running
    // position, and no info gives 0.
    if (std::exchange(positionSet_, false)) at = info ? info->elapsedSeconds.value_or(at) : 0;
    // Sent even when the position was not set, since the rate may have changed: a pause at 40
    // seconds stores 40 with rate 0.
    service_->setPosition(at, rate());
    mpris::PlaybackStatus status = mpris::PlaybackStatus::stopped;
    switch (memory_.playbackState()) {
        case NowPlayingPlaybackState::playing: status = mpris::PlaybackStatus::playing; break;
        case NowPlayingPlaybackState::paused: status = mpris::PlaybackStatus::paused; break;
        case NowPlayingPlaybackState::stopped: status = mpris::PlaybackStatus::stopped; break;
    }
    service_->setMetadataAndStatus(std::move(metadata), status);
    // The jump is announced last, when the service already has the new position, metadata and
    // status.
    if (std::exchange(positionJumped_, false)) service_->seeked(at, rate());
}

std::optional<std::string> MprisNowPlayingCenter::coverURL(const NowPlayingArtwork& artwork) {
    // An empty string means "publish without a cover", whereas none means "wait"; mixing them up
    // would hold the entry back for a write that was never started.
    if (artworkFolder_.empty() || !artwork.image || artwork.identifier.empty()) return std::string();
    // An identifier may hold characters unfit for a file name, such as the newline from
    // identifierOfAlbum; the hash gives 64 hex digits whatever it contains.
    const std::string name = crypto::sha256Hex("album:" + artwork.identifier) + ".png";
    const auto path = artworkFolder_ / name;
    if (const auto it = writtenCovers_.find(name); it != writtenCovers_.end()) {
        std::error_code missing;
        if (std::filesystem::exists(path, missing)) return it->second;
        writtenCovers_.erase(it);  // pruned meanwhile: written again
    }
    if (failedCovers_.contains(name)) return std::string();
    // A name already in the set has a write under way, so repeated publications wait for that one
    // and do not queue another.
    if (!coversBeingWritten_.insert(name).second) return std::nullopt;
    if (!coverWriter_) coverWriter_ = std::make_unique<SerialQueue>("com.tarv.nadrel.now-playing-artwork");
    // The picture is shared, never changed: the queue encodes it while the
    // main thread goes on.
    coverWriter_->post([weak = weak_from_this(), &main = main_, encode = encodeCover_, folder = artworkFolder_, path,
                        name, cover = artwork.image] {
        // Stays empty unless every step below succeeds, which is how coverWritten recognises a
        // failure.
        std::string url;
        try {
            const std::string png = encode(*cover);
            files::ensureDirectory(folder);
            files::writeAtomically(path, png);
            // Pruning follows the write and is told the new path, so the file about to be shown is
            // not among those removed.
            pruneCovers(folder, path, kKeptCoverFiles);
            url = fileURL(std::filesystem::absolute(path));
        } catch (const std::exception& error) {
            // The desktop shows no cover; the rest of the entry still goes out.
            runtimeLog("playback", std::string("now-playing cover=unwritten reason=") + error.what());
        }
        // Posted after success and after a caught failure alike; without it the name would stay in
        // coversBeingWritten_ and the waiting entry would not go out.
        main.post([weak, name, url] {
            if (auto self = weak.lock()) self->coverWritten(name, url);
        });
    });
    return std::nullopt;
}

void MprisNowPlayingCenter::coverWritten(const std::string& name, const std::string& url) {
    // The name moves from the in-progress set to one of the two results before publishing, so
    // coverURL then finds an answer and does not wait again.
    coversBeingWritten_.erase(name);
    if (url.empty()) failedCovers_.insert(name);
    else writtenCovers_[name] = url;
    // The entry shown now may be the one that waited for this file; a cover
    // of an entry that went meanwhile is only kept for its album's return.
    schedulePublication();
}

void MprisNowPlayingCenter::receive(mpris::Command command) {
    switch (command) {
        case mpris::Command::play: memory_.send(RemoteCommand::play); return;
        case mpris::Command::pause: memory_.send(RemoteCommand::pause); return;
        case mpris::Command::stop:
            // An owner that cannot stop at least pauses.
            if (!memory_.send(RemoteCommand::stop)) memory_.send(RemoteCommand::pause);
            return;
        case mpris::Command::playPause:
            // Stopped counts like paused here: both send play.
            memory_.send(memory_.playbackState() == NowPlayingPlaybackState::playing ? RemoteCommand::pause
                                                                                     : RemoteCommand::play);
            return;
        case mpris::Command::next: memory_.send(RemoteCommand::nextTrack); return;
        case mpris::Command::previous: memory_.send(RemoteCommand::previousTrack); return;
    }
}

// The handlers' answer is dropped. The desktop hears of the jump once the owner calls
// positionJumped, not from this request.
void MprisNowPlayingCenter::receiveSeek(double target) { memory_.sendSeek(target); }

}  // namespace nadrel

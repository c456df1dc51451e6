// Playback actions: play/pause with the queue restore, playing an album
// from a track, adding to the queue, and the two lookups the playback hooks
// share (an album's tracks for playback, a committed offline copy).
#include "Nadrel/Artwork/ArtworkPresentationStore.hpp"
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Library/LibraryOrdering.hpp"
#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Offline/OfflineDownloadManager.hpp"
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Playback/ExclusiveFormats.hpp"
#include "Nadrel/ViewModel/DSDSourceFactory.hpp"
#include "Nadrel/ViewModel/LibraryViewModel.hpp"
#include "Nadrel/ViewModel/PlaybackTrackRules.hpp"

namespace nadrel {

namespace {

/// Playback refusals of the view model's own, titled as playback errors.
NadrelUserFacingError playbackRefusal(const std::string& code, NadrelText message) {
    const auto& texts = NadrelLocalizationState::shared();
    return LibraryViewModel::logicError(code, std::string(texts.text(NadrelText::errorPlaybackTitle)),
                                        std::string(texts.text(message)));
}

// The ending is joined straight onto the track ID, so each caller's text begins with a space: ID
// "t7" with " source=offline-committed" logs "track=t7 source=offline-committed".
void logPlaybackTrack(const Track& track, const std::string& ending) {
    runtimeLog("playback", "track=" + track.id + ending);
}

}  // namespace

// --- shared lookups -----------------------------------------------------------

void LibraryViewModel::loadAlbumTracksForPlayback(const Album& album, const Track& start,
                                                  std::function<void(std::vector<Track>)> answer) {
    // Three sources are tried in turn: the list on the detail page, the local database, then the
    // server. The chosen track alone is the last resort, so the answer is never an empty list. In
    // this first case the answer is called before the method returns, in the other cases later, so
    // callers must not count on either order.
    if (const auto& shown = detailTracksFor(album); !shown.empty()) {
        // The shown list is a reference into the view model's own state. Sorting a copy leaves the
        // order on the detail page untouched.
        std::vector<Track> tracks = shown;
        sortTracksInAlbumOrder(tracks);
        answer(std::move(tracks));
        return;
    }
    // The worker captures the database handle and the album, not the view model. A read that fails
    // leaves the outcome without a value and is then handled like an empty cache, by moving on to
    // the server.
    background(
        std::stop_token{},
        [database = repository_->database(), album](std::stop_token) { return cachedAlbumTracks(*database, album); },
        [album, start, answer = std::move(answer)](LibraryViewModel& self, Outcome<std::vector<Track>> outcome) mutable {
            if (outcome.value && !outcome.value->empty()) {
                sortTracksInAlbumOrder(*outcome.value);
                answer(std::move(*outcome.value));
                return;
            }
            // Without a client there is nowhere left to look, so the queue becomes the chosen
            // track alone.
            if (!self.client_) {
                answer({start});
                return;
            }
            // The client is copied into the worker, so the request keeps its own address and
            // settings even if the view model's client changes while it runs.
            self.background(
                std::stop_token{},
                [client = *self.client_, database = self.repository_->database(), album](std::stop_token stop) {
                    auto tracks = client.albumTracks(album.id, album.serverID, stop);
                    if (!tracks.empty()) {
                        try {
                            storeAlbumTracks(*database, album, tracks);
                        } catch (...) {
                            // The list still plays; the next play asks the server again.
                        }
                    }
                    return tracks;
                },
                [start, answer = std::move(answer)](LibraryViewModel&, Outcome<std::vector<Track>> fetched) mutable {
                    // A failed request and an empty list end the same way: the chosen track is
                    // played as a queue of one.
                    if (!fetched.value || fetched.value->empty()) {
                        answer({start});
                        return;
                    }
                    sortTracksInAlbumOrder(*fetched.value);
                    answer(std::move(*fetched.value));
                });
        });
}

// The answer has three forms. A path with no error is a copy to play, no path and no error means
// there is no copy, and an error means a copy exists but could not be rendered. Callers may go on
// to stream in the second case but must fail the start in the third, so the two must stay
// distinct. An unreadable store counts as the second case, because its exception is caught inside
// the worker.
void LibraryViewModel::resolveOfflineCopy(const Track& track, const Album& album, OfflineCopyAnswer answer) {
    // A track without a source format is treated as not DSD, so its file is handed on as it is,
    // with no rendering.
    const bool dsd = track.sourceFormat && isDSDFormat(track.sourceFormat->codec.value_or(""));
    background(
        std::stop_token{},
        [offline = offlineDownloads_, renderer = dsdSources_, track, album,
         dsd](std::stop_token) -> std::optional<std::filesystem::path> {
            std::optional<std::filesystem::path> file;
            try {
                file = offline->localFileURL(album.id, track.id, album.serverID);
            } catch (...) {
                return std::nullopt;  // a store that cannot be read holds no copy to play
            }
            // Only a DSD file that was found goes on to be rendered. The path then answered is
            // that of the WAV, not of the stored DSD file.
            if (!file || !dsd) return file;
            // Rendering decodes the whole file; it runs here, never on the main thread.
            return renderer->renderedWAV(*file, dsdRenderingID(album.serverID, track.id));
        },
        [track, dsd, answer = std::move(answer)](LibraryViewModel&,
                                                 Outcome<std::optional<std::filesystem::path>> outcome) mutable {
            if (!outcome.value) {
                logPlaybackTrack(track, std::string(dsd ? " format=dsd route=pcm" : " source=offline-committed") +
                                            " state=failed reason=" + playbackErrorText(outcome.error));
                answer(std::nullopt, outcome.error);
                return;
            }
            // The outcome holds an optional inside an optional: the outer one says the lookup
            // ended without an error, the inner one whether there is a file. Other formats log
            // nothing here, since the methods that start the file log it with their own reason.
            if (dsd && *outcome.value) logPlaybackTrack(track, " format=dsd route=pcm");
            answer(std::move(*outcome.value), nullptr);
        });
}

// --- play actions -------------------------------------------------------------

void LibraryViewModel::playSelectedAlbum(const Album& album, Done done) {
    // The start is the first track as the detail page lists it, while the queue is sorted into
    // album order later. The two may differ, which is why playAlbum looks up the start's index by
    // ID instead of assuming zero.
    const auto& tracks = detailTracksFor(album);
    if (tracks.empty()) {
        publish(errorMessage_, std::optional(playbackRefusal("detailsPending", NadrelText::waitForAlbumDetailsToPlay)),
                Field::errorMessage);
        if (done) done();
        return;
    }
    playAlbum(tracks.front(), album, std::move(done));
}

// Two waits come before playback: one for the track list, one for the offline copy. Both callbacks
// hold the view model weakly, so a pending play does not keep it alive; if it is gone by then, the
// chain stops there and done is not called.
void LibraryViewModel::playAlbum(const Track& track, const Album& album, Done done) {
    // The number is taken before any waiting, so the latest request wins. If album A takes 1 and
    // album B takes 2 while A is still rendering, A later finds 1 against 2 and gives up.
    const auto action = ++playActions_;
    publish(nowPlayingText_, "Loading " + track.title + "\u2026", Field::nowPlayingText);
    loadAlbumTracksForPlayback(album, track, [weakSelf = weak(), track, album, action,
                                              done = std::move(done)](std::vector<Track> tracks) mutable {
        auto self = weakSelf.lock();
        if (!self) return;
        if (tracks.empty()) {
            self->publish(self->errorMessage_,
                          std::optional(playbackRefusal("emptyAlbum", NadrelText::noPlayableTracks)),
                          Field::errorMessage);
            if (done) done();
            return;
        }
        // The index must come from the sorted list and be computed before that list is moved into
        // the callback below.
        const std::int64_t index = playbackStartIndex(tracks, track.id);
        self->resolveOfflineCopy(
            track, album,
            [weakSelf, track, album, tracks = std::move(tracks), index, action, done = std::move(done)](
                std::optional<std::filesystem::path> file, std::exception_ptr error) mutable {
                auto owner = weakSelf.lock();
                if (!owner) return;
                // This check comes before the error is looked at. Otherwise a rendering that
                // failed for an abandoned play would call failStart over the track chosen since.
                if (owner->playActionSuperseded(action, track)) {
                    if (done) done();
                    return;
                }
                // The downloaded copy is what the user chose to play: one
                // that cannot be rendered fails the start in plain sight
                // instead of turning into a stream the server may not serve.
                if (error) {
                    // The queue and index go along with the failure, so the engine is told the
                    // track's place in its album and not just the track.
                    owner->playback_->failStart(track, tracks, index, playbackErrorText(error));
                    if (done) done();
                    return;
                }
                owner->startPlayback(track, album, tracks, index, file, std::move(done));
            });
    });
}

bool LibraryViewModel::playActionSuperseded(std::uint64_t action, const Track& track) const {
    // A rendering can take many seconds; the user may have chosen something
    // else meanwhile. The rendering stays cached for a later play.
    if (action == playActions_) return false;
    logPlaybackTrack(track, " state=superseded-during-resolve");
    return true;
}

void LibraryViewModel::startPlayback(const Track& track, const Album& album, const std::vector<Track>& tracks,
                                     std::int64_t index, const std::optional<std::filesystem::path>& file,
                                     Done done) {
    const auto client = client_;
    const auto capabilities = serverCapabilities_;
    // Both values are needed, since the calls below dereference or pass them as a pair. A client
    // whose server capabilities are not known counts as not connected.
    const bool connected = client && capabilities;
    // An offline copy wins over streaming even when the server can be reached. The order of the
    // branches is: copy with server, stream, copy without server, refusal.
    if (connected && file) {
        logPlaybackTrack(track, " source=offline-committed");
        // playFile takes no callback here, so the now-playing entry, the text, the history and the
        // scrobble follow at once. The streamed start below does these steps only after
        // evaluateServerStart has checked the result.
        playback_->playFile(track, *file, tracks, index, client, capabilities, false);
        updateNowPlaying(track, album);
        publish(nowPlayingText_, nowPlayingLine(track, album, true), Field::nowPlayingText);
        recordAlbumPlay(album);
        handOffScrobble(track, album);
        if (done) done();
        return;
    }
    if (connected) {
        // The callback carries no result. It says only that the start has settled, and
        // evaluateServerStart reads from the session how it went.
        playback_->replaceQueue(tracks, index, *client, *capabilities,
                                [weakSelf = weak(), track, album, done = std::move(done)]() mutable {
                                    if (auto self = weakSelf.lock())
                                        self->evaluateServerStart(track, album, std::move(done));
                                });
        return;
    }
    if (file) {
        logPlaybackTrack(track, " source=offline-committed reason=server-unavailable");
        playback_->playFile(track, *file, tracks, index, std::nullopt, std::nullopt, false);
        publish(nowPlayingText_, nowPlayingLine(track, album, true), Field::nowPlayingText);
        if (done) done();
        return;
    }
    publish(errorMessage_, std::optional(playbackRefusal("notConnected", NadrelText::connectFirstToPlay)),
            Field::errorMessage);
    if (done) done();
}

void LibraryViewModel::evaluateServerStart(const Track& track, const Album& album, Done done) {
    // The track is compared before the state. A session that is playing proves nothing for this
    // track if another one now holds it, and recording it would credit the wrong album.
    const auto& snapshot = playback_->session().snapshot();
    // A newer play may have taken the session while this start was settling;
    // its outcome then belongs to that play, not to this track.
    if (snapshot.trackID != track.id) {
        if (done) done();
        return;
    }
    // A failed start was told when it failed (playbackFailed), as every
    // failure of a track is, whoever started it.
    if (snapshot.state != PlaybackSession::State::playing) {
        if (done) done();
        return;
    }
    updateNowPlaying(track, album);
    publish(nowPlayingText_, nowPlayingLine(track, album, false), Field::nowPlayingText);
    recordAlbumPlay(album);
    handOffScrobble(track, album);
    // The reload takes over done, so it is not called here as on the early returns.
    reloadLocalPresentation(true, std::move(done));
}

void LibraryViewModel::showPlaybackFailure() {
    // The unconnected case below is recognised by comparing the session's message with this text,
    // not by a code. The engine and this method must therefore use the same text entry, or the
    // failure is reported as a general one.
    const auto& texts = NadrelLocalizationState::shared();
    publish(nowPlayingText_, std::string(texts.text(NadrelText::queuePlaybackFailed)), Field::nowPlayingText);
    // The flag is published on each failure, false included, so a block left from an earlier
    // failure is cleared when this one has another cause.
    const bool blocked = playback_->networkContext() == sorvan::SVStreamNetworkContext::cellular &&
                         !playback_->cellularPlaybackAllowed();
    publish(cellularPlaybackBlocked_, blocked, Field::cellularPlaybackBlocked);
    // A queue track without a copy or a server failed for want of a
    // connection; the engine says so in the shared text.
    const bool unconnected = playback_->session().snapshot().message == texts.text(NadrelText::connectFirstToPlay);
    // The most specific cause wins. If mobile data is blocked and the session also reports a
    // missing connection, the error is cellularBlocked, the one allowMobileData can lift.
    publish(errorMessage_,
            std::optional(blocked       ? playbackRefusal("cellularBlocked", NadrelText::cellularPlaybackBlocked)
                          : unconnected ? playbackRefusal("notConnected", NadrelText::connectFirstToPlay)
                                        : playbackRefusal("playbackFailed", NadrelText::errorPlaybackMessage)),
            Field::errorMessage);
}

void LibraryViewModel::recordAlbumPlay(const Album& album) {
    background(
        std::stop_token{},
        [database = repository_->database(), album](std::stop_token) {
            // The write has no result of its own; returning true gives the outcome a value to
            // carry. Nothing waits for it, so playback goes on whether or not the history is
            // written.
            database->recordAlbumPlayed(album.id, album.serverID);
            return true;
        },
        [](LibraryViewModel&, Outcome<bool>) {});  // a failed history write is dropped
}

void LibraryViewModel::updateNowPlaying(const Track& track, const Album& album) {
    // The entry is updated at once, without a picture if none is in memory, and
    // loadNowPlayingCover adds it later. Both look up the same pixel size, so the later lookup
    // asks for the size that was requested.
    const auto image =
        artworkPresentation_->albumImage(album.serverID, album.id, ArtworkPresentationStore::kGridPixelSize);
    playback_->updateNowPlayingInfo(track, album, nowPlayingArtwork(album, image));
    // The grid's image is in memory only where a grid drew it; a restored
    // queue or an album off screen gets its cover loaded for the entry.
    if (!image) loadNowPlayingCover(album);
}

std::optional<NowPlayingArtwork> LibraryViewModel::nowPlayingArtwork(const Album& album,
                                                                      const ArtworkImageRef& image) {
    if (!image) return std::nullopt;
    // Named by its album, so the desktop's copy is written once per album;
    // the picture itself is encoded for the desktop off the main thread.
    return NowPlayingArtwork{image, NowPlayingArtwork::identifierOfAlbum(album.serverID, album.id)};
}

void LibraryViewModel::loadNowPlayingCover(const Album& album) {
    // An album without a cover ID starts no load and leaves the marker of a running one alone.
    if (!album.coverArtID) return;
    auto identifier = NowPlayingArtwork::identifierOfAlbum(album.serverID, album.id);
    // One load per album: whichever of its tracks the entry shows when the
    // cover arrives gets it.
    if (nowPlayingCoverLoad_ == identifier) return;
    // The marker is set before the request, so even a callback that ran at once would find its own
    // identifier to clear.
    nowPlayingCoverLoad_ = identifier;
    requestAlbumArtwork(album, ArtworkLane::foreground, ArtworkConsumer{}, ArtworkPresentationStore::kGridPixelSize,
                        [weakSelf = weak(), album, identifier = std::move(identifier)] {
                            auto self = weakSelf.lock();
                            if (!self) return;
                            // Only the load that owns the marker clears it. If album B's load
                            // began while A's was running, the marker names B and must outlast A's
                            // callback. Clearing it also after a load that brought nothing lets a
                            // later play try again.
                            if (self->nowPlayingCoverLoad_ == identifier) self->nowPlayingCoverLoad_.reset();
                            // Nothing loaded (the album has no cover): the entry shows none.
                            const auto image = self->artworkPresentation_->albumImage(
                                album.serverID, album.id, ArtworkPresentationStore::kGridPixelSize);
                            if (const auto artwork = self->nowPlayingArtwork(album, image))
                                self->playback_->updateNowPlayingArtwork(*artwork);
                        });
}

// --- transport and queue -------------------------------------------------------

void LibraryViewModel::togglePlayPause() {
    // A session with a track is simply toggled. Without one, Play means starting the saved queue.
    if (playback_->session().snapshot().trackID) {
        playback_->togglePlayPause();
        return;
    }
    // The restore holds the view model until it ends.
    main_.post([self = shared_from_this()] { self->resumePersistedQueue(); });
}

void LibraryViewModel::addToQueue(const std::vector<Track>& tracks) {
    auto& queue = playback_->queue();
    queue.append(tracks);
    // The count covers the whole queue, not just the tracks added: adding 2 to a queue of 3 shows
    // "5 tracks in queue".
    publish(nowPlayingText_,
            queue.currentTrack() ? std::to_string(queue.canonicalTracks().size()) + " tracks in queue"
                                 : std::string("Queue is empty"),
            Field::nowPlayingText);
}

void LibraryViewModel::allowMobileData() {
    playback_->setCellularPlaybackAllowed(true);
    publish(cellularPlaybackBlocked_, false, Field::cellularPlaybackBlocked);
    // This clears whichever error is showing, not only the one about mobile data.
    publish(errorMessage_, std::nullopt, Field::errorMessage);
}

void LibraryViewModel::resumePersistedQueue(Done done) {
    const auto track = playback_->queue().currentTrack();
    // An empty queue returns before an action number is taken, so pressing Play with nothing to
    // restore does not cancel an album start that is still being resolved.
    if (!track) {
        if (done) done();
        return;
    }
    // The position is read before the offline lookup, which may take long, and is carried through
    // to whichever start follows.
    const double resume = playback_->session().resumePosition(track->id);
    const std::optional<std::string> serverID =
        activeServer_ ? std::optional<std::string>(activeServer_->id) : std::nullopt;
    const auto album = albumOfTrackOnServer(presentation_, *track, serverID);
    const auto action = ++playActions_;
    // Offline copies are looked up by album and server ID, so without an album on the active
    // server there is nothing to search and the track goes straight to streaming.
    if (!album) {
        resumeQueueFromServer(*track, resume, std::move(done));
        return;
    }
    resolveOfflineCopy(*track, *album,
                       [self = shared_from_this(), track = *track, album = *album, resume, action,
                        done = std::move(done)](std::optional<std::filesystem::path> file,
                                                std::exception_ptr error) mutable {
                           if (self->playActionSuperseded(action, track)) {
                               if (done) done();
                               return;
                           }
                           if (error) {
                               // No track list is passed, because this track already came from the
                               // queue.
                               self->playback_->failStart(track, std::nullopt, 0, playbackErrorText(error));
                               if (done) done();
                               return;
                           }
                           if (!file) {
                               self->resumeQueueFromServer(track, resume, std::move(done));
                               return;
                           }
                           self->resumeQueueFromFile(track, album, *file, resume, std::move(done));
                       });
}

void LibraryViewModel::resumeQueueFromFile(const Track& track, const Album& album, const std::filesystem::path& file,
                                           double resume, Done done) {
    logPlaybackTrack(track, " source=offline-committed reason=queue-restore");
    auto& queue = playback_->queue();
    // The queue's own tracks and index are handed back, so the track starts at its place in the
    // restored queue. A queue without an index falls back to the first place.
    playback_->playFile(track, file, queue.canonicalTracks(), queue.currentIndex().value_or(0), client_,
                        serverCapabilities_, false);
    // The entry, the text and the scrobble wait until the seek has reported back. The flag it
    // passes is ignored, so they follow whatever the seek says.
    auto finish = [self = shared_from_this(), track, album, done = std::move(done)](bool) mutable {
        self->updateNowPlaying(track, album);
        self->publish(self->nowPlayingText_, nowPlayingLine(track, album, true), Field::nowPlayingText);
        self->handOffScrobble(track, album);
        if (done) done();
    };
    // A few seconds in is not worth a seek: the track starts from the top.
    if (resume > 5) {
        // A saved position of exactly 5 seconds still starts from the top; 5.1 seeks.
        playback_->seek(resume, std::move(finish));
        return;
    }
    finish(true);
}

void LibraryViewModel::resumeQueueFromServer(const Track& track, double resume, Done done) {
    if (!client_ || !serverCapabilities_) {
        logPlaybackTrack(track, " source=unavailable reason=not-downloaded-and-no-server");
        publish(errorMessage_, std::optional(playbackRefusal("notConnected", NadrelText::connectFirstToPlay)),
                Field::errorMessage);
        if (done) done();
        return;
    }
    // The position goes to the stream as part of its start, so no seek follows, and the
    // five-second rule of the file path is not applied here.
    playback_->playStream(track, *client_, *serverCapabilities_, resume, true, false,
                          [self = shared_from_this(), track, done = std::move(done)]() mutable {
                              const auto& snapshot = self->playback_->session().snapshot();
                              // This lookup is not limited to the active server, unlike the one in
                              // resumePersistedQueue, so it may find an album where that one did
                              // not. If it finds none, the stream still plays, but the entry, the
                              // text and the scrobble are left out.
                              const auto album = albumOfTrackByIdentifier(self->presentation_, track);
                              // As for a play action, only a start that still holds the
                              // session speaks for this track.
                              if (snapshot.state == PlaybackSession::State::playing && snapshot.trackID == track.id &&
                                  album) {
                                  self->updateNowPlaying(track, *album);
                                  self->publish(self->nowPlayingText_, nowPlayingLine(track, *album, false),
                                                Field::nowPlayingText);
                                  self->handOffScrobble(track, *album);
                              }
                              if (done) done();
                          });
}

}  // namespace nadrel

// Album downloads: one task per album, its progress for the views, the
// status texts and alert at its end, the storage limit after a finished
// download, and the cover saved with the album.
#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include "Nadrel/Artwork/ArtworkRepository.hpp"
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Offline/OfflineDownloadManager.hpp"
#include "Nadrel/ViewModel/ArtworkRequestKeys.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Http/HttpError.hpp"
#include "Platform/Image/ImageCodec.hpp"
#include "Platform/Numeric/SaturatingArithmetic.hpp"

#include <algorithm>
#include <limits>

namespace nadrel {
namespace {

constexpr std::int64_t kOfflineArtworkPixelSize = 320;

std::string offlineKey(const Album& album) { return album.serverID + "::" + album.id; }

/// The job's own cancellation, or the transfer error of a transfer that the
/// cancellation stopped.
bool isDownloadCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const http::HttpError& httpError) {
        return httpError.code() == http::URLErrorCode::cancelled;
    } catch (...) {
    }
    return false;
}

AlbumDownloadProgress firstProgress(const std::vector<Track>& tracks) {
    AlbumDownloadProgress progress;
    progress.totalTracks = static_cast<int>(std::min<std::size_t>(tracks.size(), std::numeric_limits<int>::max()));
    // The sizes are the server's word: a size below one byte says nothing,
    // and a sum past the 64-bit range stays at its end.
    for (const auto& track : tracks)
        if (track.byteSize && *track.byteSize > 0)
            progress.expectedBytes = numeric::saturatingAdd(progress.expectedBytes.value_or(0), *track.byteSize);
    return progress;
}

std::string localized(NadrelText key) {
    return std::string(NadrelLocalizationState::shared().language().text(key));
}

}  // namespace

bool LibraryViewModel::detailTracksBelongTo(const Album& album) const {
    if (detailTracks_.empty()) return false;
    // A track list loaded for another album must never fill this album's
    // folder and manifest.
    return std::all_of(detailTracks_.begin(), detailTracks_.end(),
                       [&](const Track& track) { return track.albumID == album.id; });
}

bool LibraryViewModel::isDownloading(const Album& album) const { return downloadTasks_.contains(offlineKey(album)); }

void LibraryViewModel::downloadSelectedAlbum(const Album& album) {
    if (!client_) {
        publish(errorMessage_,
                std::optional(logicError("notConnected", localized(NadrelText::errorDownloadTitle),
                                         localized(NadrelText::connectFirstToDownload))),
                Field::errorMessage);
        return;
    }
    if (!detailTracksBelongTo(album)) {
        publish(errorMessage_,
                std::optional(logicError("detailsPending", localized(NadrelText::errorDownloadTitle),
                                         localized(NadrelText::waitForAlbumDetailsToDownload))),
                Field::errorMessage);
        return;
    }
    startDownload(album, detailTracks_, *client_, false);
}

void LibraryViewModel::startDownload(const Album& album, std::vector<Track> tracks, const NavidromeClient& client,
                                     bool resuming) {
    const auto key = offlineKey(album);
    if (downloadTasks_.contains(key)) return;
    publish(nowPlayingText_, (resuming ? "Resuming " : "Downloading ") + album.title + "…", Field::nowPlayingText);
    auto progress = downloadProgress_;
    progress[album.id] = firstProgress(tracks);
    publish(downloadProgress_, std::move(progress), Field::downloadProgress);

    ViewModelTask task;
    downloadTasks_.emplace(key, task);
    offlineArtworkData(album, client,
                       [album, tracks = std::move(tracks), client, task](LibraryViewModel& self,
                                                                        std::optional<std::string> artwork) mutable {
                           self.runDownloadJob(album, std::move(tracks), client, std::move(artwork), task);
                       });
}

void LibraryViewModel::runDownloadJob(const Album& album, std::vector<Track> tracks, const NavidromeClient& client,
                                      std::optional<std::string> artwork, const ViewModelTask& task) {
    if (task.isCancelled()) {
        endDownload(album, task, "Download paused");
        return;
    }
    const auto manager = offlineDownloads_;
    auto onProgress = [weakSelf = weak(), &main = main_, album, task](const AlbumDownloadProgress& value) {
        main.post([weakSelf, album, task, value] {
            if (auto self = weakSelf.lock()) self->applyDownloadProgress(album, task, value);
        });
    };
    background(
        task.token(),
        [manager, album, tracks = std::move(tracks), client, artwork = std::move(artwork),
         onProgress = std::move(onProgress)](std::stop_token stop) {
            if (!manager) throw CancellationError();
            manager->downloadAlbum(album, tracks, client, artwork, onProgress, stop);
            return true;
        },
        [album, task](LibraryViewModel& self, Outcome<bool> outcome) {
            if (!outcome.error) {
                // A download that was cancelled and still finished changes
                // nothing: the user asked for it to stop.
                if (task.isCancelled()) return;
                self.enforceStorageLimit(album.id, [album, task](LibraryViewModel& limited) {
                    limited.refreshOfflineState([weakSelf = limited.weak(), album, task] {
                        if (auto alive = weakSelf.lock()) alive->endDownload(album, task, album.title + " available offline");
                    });
                });
                return;
            }
            if (isDownloadCancellation(outcome.error)) {
                self.endDownload(album, task, "Download paused");
                return;
            }
            self.publish(self.errorMessage_,
                         std::optional(NadrelUserFacingError(NadrelUserFacingError::classify(outcome.error))),
                         Field::errorMessage);
            // The album stays `downloading` with its staged files, so the
            // next sync resumes it, or is `failed` when the server's answer
            // cannot be a track; the panel shows which.
            self.endDownload(album, task, "Download failed");
            self.refreshOfflineState();
        });
}

void LibraryViewModel::applyDownloadProgress(const Album& album, const ViewModelTask& task,
                                             const AlbumDownloadProgress& value) {
    // Progress of a job that was cancelled or replaced must not bring its
    // entry back.
    const auto running = downloadTasks_.find(offlineKey(album));
    if (running == downloadTasks_.end() || !(running->second == task)) return;
    auto progress = downloadProgress_;
    progress[album.id] = value;
    publish(downloadProgress_, std::move(progress), Field::downloadProgress);
}

void LibraryViewModel::endDownload(const Album& album, const ViewModelTask& task, const std::string& status) {
    publish(nowPlayingText_, status, Field::nowPlayingText);
    // Only the task's own entries go: after a cancellation a new start of
    // the same album may already own the key.
    const auto running = downloadTasks_.find(offlineKey(album));
    if (running == downloadTasks_.end() || !(running->second == task)) return;
    downloadTasks_.erase(running);
    if (downloadProgress_.contains(album.id)) {
        auto progress = downloadProgress_;
        progress.erase(album.id);
        publish(downloadProgress_, std::move(progress), Field::downloadProgress);
    }
}

void LibraryViewModel::cancelDownload(const Album& album) {
    if (const auto running = downloadTasks_.find(offlineKey(album)); running != downloadTasks_.end()) {
        auto task = running->second;
        downloadTasks_.erase(running);
        task.cancel();
    }
    if (downloadProgress_.contains(album.id)) {
        auto progress = downloadProgress_;
        progress.erase(album.id);
        publish(downloadProgress_, std::move(progress), Field::downloadProgress);
    }
}

void LibraryViewModel::offlineArtworkData(const Album& album, const NavidromeClient& client, ArtworkDataThen then) {
    const auto repository = artworkRepository_;
    if (!album.coverArtID || !repository) {
        onMain([then = std::move(then)](LibraryViewModel& self) { then(self, std::nullopt); });
        return;
    }
    const ArtworkCacheKey key{albumArtworkServer(album), *album.coverArtID, kOfflineArtworkPixelSize};
    repository->image(key, ArtworkLane::prefetch, ArtworkConsumer{}, std::make_shared<const NavidromeClient>(client),
                      false, [weakSelf = weak(), &main = main_, then = std::move(then)](const ArtworkOutcome& outcome) {
                          // Encoding runs here, off the main thread.
                          std::optional<std::string> png;
                          if (outcome.image) {
                              try {
                                  png = image::encodePng(*outcome.image);
                              } catch (...) {
                              }
                          }
                          main.post([weakSelf, then, png = std::move(png)] {
                              if (auto self = weakSelf.lock()) then(*self, png);
                          });
                      });
}

void LibraryViewModel::enforceStorageLimit(std::optional<std::string> protectedAlbumID, MainThen then) {
    const auto manager = offlineDownloads_;
    if (!activeServer_ || offlineStorageLimitBytes_ <= 0 || !manager) {
        onMain(std::move(then));
        return;
    }
    background(
        std::stop_token{},
        [manager, renderings = dsdSources_, serverID = activeServer_->id, limit = offlineStorageLimitBytes_,
         protectedAlbumID = std::move(protectedAlbumID)](std::stop_token) {
            // The evicted albums' track lists go with them, so they are read
            // first: their DSD renderings go too.
            std::vector<OfflineDownloadStore::AlbumContents> committed;
            try {
                committed = manager->committedManifests(serverID);
            } catch (...) {
            }
            auto evicted = manager->enforceStorageLimit(serverID, limit, protectedAlbumID);
            for (const auto& contents : committed) {
                if (std::find(evicted.begin(), evicted.end(), contents.album.id) == evicted.end()) continue;
                for (const auto& track : contents.tracks)
                    renderings->removeRenderings(dsdRenderingID(contents.album.serverID, track.id));
            }
            return evicted;
        },
        [then = std::move(then)](LibraryViewModel& self, Outcome<std::vector<std::string>> outcome) {
            if (outcome.error) {
                runtimeLog("offline", "storage-limit enforcement=failed");
                then(self);
                return;
            }
            if (outcome.value->empty()) {
                then(self);
                return;
            }
            runtimeLog("offline", "storage-limit evictedAlbums=" + std::to_string(outcome.value->size()));
            self.refreshOfflineState([weakSelf = self.weak(), then] {
                if (auto alive = weakSelf.lock()) then(*alive);
            });
        });
}

}  // namespace nadrel

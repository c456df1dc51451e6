// The published picture of the offline albums, their removal, the folder
// new downloads go to, and the restart of downloads an earlier run left
// unfinished.
#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Nadrel/Offline/OfflineDownloadManager.hpp"
#include "Nadrel/ViewModel/OfflineAlbumList.hpp"
#include "Nadrel/ViewModel/OfflineStorageRootChoice.hpp"
#include "Platform/Files/AtomicFile.hpp"

#include <algorithm>

namespace nadrel {
namespace {

using OfflineState = OfflineDownloadStore::State;
using AlbumContentsList = std::vector<OfflineDownloadStore::AlbumContents>;

// True for the states a download passes through before it ends. Available and failed are end
// states, so a failed download is not restarted by resumeInterruptedDownloads.
bool isInterrupted(OfflineState state) {
    switch (state) {
        case OfflineState::queued:
        case OfflineState::staging:
        case OfflineState::downloading:
        case OfflineState::verifying:
        case OfflineState::committing: return true;
        case OfflineState::available:
        case OfflineState::failed: return false;
    }
    return false;
}

/// Removes the DSD renderings of an album's tracks, whose copies are gone:
/// a rendering outliving its copy is disk space nothing will play again.
void removeRenderings(DSDSourceFactory& renderings, const OfflineDownloadStore::AlbumContents& contents) {
    for (const auto& track : contents.tracks)
        renderings.removeRenderings(dsdRenderingID(contents.album.serverID, track.id));
}

}  // namespace

// Publishes the offline picture in stages. With an active server these are its states and usage,
// then the album list, then the artwork files, and the callback runs after the last. Without a
// server only the album list is read, and without a download manager nothing is published.
void LibraryViewModel::refreshOfflineState(Done done) {
    const auto manager = offlineDownloads_;
    if (!manager) {
        if (done) done();
        return;
    }
    if (!activeServer_) {
        // States and usage belong to one server, so without an active one they are emptied before
        // the album list is read.
        publish(offlineStates_, std::map<std::string, OfflineState>{}, Field::offlineStates);
        publish(offlineStorageUsage_, std::int64_t{0}, Field::offlineStorageUsage);
        background(
            std::stop_token{}, [manager](std::stop_token) { return manager->committedManifests(""); },
            [done = std::move(done)](LibraryViewModel& self, Outcome<AlbumContentsList> outcome) {
                if (outcome.value) {
                    // Every server's albums, in the store's order: nothing
                    // names the server whose titles would sort them.
                    std::vector<Album> albums;
                    albums.reserve(outcome.value->size());
                    for (auto& contents : *outcome.value) albums.push_back(std::move(contents.album));
                    self.publish(self.offlineAlbums_, std::move(albums), Field::offlineAlbums);
                }
                if (done) done();
            });
        return;
    }
    // A copy for the background job, which then does not read activeServer_ while it may change.
    const std::string serverID = activeServer_->id;
    background(
        std::stop_token{}, [manager, serverID](std::stop_token) { return manager->snapshot(serverID); },
        [serverID, done = std::move(done)](LibraryViewModel& self, Outcome<OfflineDownloadManager::Snapshot> outcome) {
            // If the snapshot fails, the states and usage published earlier stay, and the list
            // below is still built from them.
            if (outcome.value) {
                self.publish(self.offlineStates_, std::move(outcome.value->states), Field::offlineStates);
                self.publish(self.offlineStorageUsage_, outcome.value->usage, Field::offlineStorageUsage);
            }
            // Comes after the states are published, because offlineAlbumList merges the committed
            // albums with offlineStates_ as it stands then.
            self.offlineAlbumList(serverID, [done](LibraryViewModel& listed, std::vector<Album> albums) {
                listed.publish(listed.offlineAlbums_, std::move(albums), Field::offlineAlbums);
                listed.publishOfflineArtworkFiles(listed.offlineAlbums_, done);
            });
        });
}

// Looks the artwork up in the background, since it asks the manager once per album. An album
// without a file gets no entry. The map is keyed by album ID alone, and emplace keeps the first
// file if an ID occurs twice. After an error the earlier map stays.
void LibraryViewModel::publishOfflineArtworkFiles(std::vector<Album> albums, Done done) {
    const auto manager = offlineDownloads_;
    background(
        std::stop_token{},
        [manager, albums = std::move(albums)](std::stop_token) {
            std::map<std::string, std::filesystem::path> files;
            for (const auto& album : albums)
                if (auto url = manager->artworkURL(album.id, album.serverID)) files.emplace(album.id, std::move(*url));
            return files;
        },
        [done = std::move(done)](LibraryViewModel& self, Outcome<std::map<std::string, std::filesystem::path>> outcome) {
            if (outcome.value)
                self.publish(self.offlineArtworkFiles_, std::move(*outcome.value), Field::offlineArtworkFiles);
            if (done) done();
        });
}

// Hands the merged list to then instead of publishing it. offlineDownloads_ must be set, as it is
// not tested here. A failed read of the committed albums counts as an empty list, so the merge
// still works with the snapshot and the states.
void LibraryViewModel::offlineAlbumList(const std::string& serverID, AlbumListThen then) {
    const auto manager = offlineDownloads_;
    background(
        std::stop_token{}, [manager, serverID](std::stop_token) { return manager->committedManifests(serverID); },
        [then = std::move(then)](LibraryViewModel& self, Outcome<AlbumContentsList> outcome) {
            const AlbumContentsList committed = outcome.value ? std::move(*outcome.value) : AlbumContentsList{};
            then(self, mergeOfflineAlbums(committed, self.presentation_ ? &*self.presentation_ : nullptr,
                                          self.offlineStates_));
        });
}

// Removes the album's copy and then its renderings, and refreshes the offline picture, which takes
// over the callback. If the removal fails, the error is published and no refresh follows.
void LibraryViewModel::removeOffline(const Album& album, Done done) {
    const auto manager = offlineDownloads_;
    if (!manager) {
        if (done) done();
        return;
    }
    background(
        std::stop_token{},
        [manager, renderings = dsdSources_, albumID = album.id, serverID = album.serverID](std::stop_token) {
            // The track list goes with the album, so it is read first.
            std::optional<OfflineDownloadStore::AlbumContents> contents;
            try {
                contents = manager->manifest(albumID, serverID);
            } catch (...) {
                // Its renderings are then left to the renderings' bound.
            }
            // When this throws, the renderings are not touched, because the copy they belong to
            // may still be there.
            manager->removeAlbum(albumID, serverID);
            if (contents) removeRenderings(*renderings, *contents);
            return true;
        },
        [done = std::move(done)](LibraryViewModel& self, Outcome<bool> outcome) {
            if (outcome.error) {
                // Running downloads of the album are left alone.
                self.publish(self.errorMessage_,
                             std::optional(NadrelUserFacingError(NadrelUserFacingError::classify(outcome.error))),
                             Field::errorMessage);
                if (done) done();
                return;
            }
            self.refreshOfflineState(done);
        });
}

// Removes the committed albums one by one, so that one failure does not keep the rest. If the
// second of three cannot be removed, a line is logged for it and the count is 2. If the list
// itself cannot be read, nothing is removed.
void LibraryViewModel::removeAllOffline(Done done) {
    const auto manager = offlineDownloads_;
    if (!manager) {
        if (done) done();
        return;
    }
    background(
        std::stop_token{},
        [manager, renderings = dsdSources_](std::stop_token) {
            std::int64_t removed = 0;
            AlbumContentsList committed;
            try {
                committed = manager->committedManifests("");
            } catch (...) {
            }
            for (const auto& contents : committed) {
                try {
                    manager->removeAlbum(contents.album.id, contents.album.serverID);
                    // Counted as soon as the copy is gone. An error while removing its renderings
                    // is logged but does not take the album off the count.
                    ++removed;
                    removeRenderings(*renderings, contents);
                } catch (...) {
                    runtimeLog("offline", "remove-all=failed album=" + contents.album.id);
                }
            }
            runtimeLog("offline", "state=removed-all albums=" + std::to_string(removed));
            return removed;
        },
        [done = std::move(done)](LibraryViewModel& self, Outcome<std::int64_t>) { self.refreshOfflineState(done); });
}

// Makes a folder the default place for new downloads. The callback gets its path on success, and
// nullopt without a manager or after an error.
void LibraryViewModel::addStorageFolder(const std::filesystem::path& folder, FolderDone done) {
    const auto manager = offlineDownloads_;
    if (!manager) {
        if (done) done(std::nullopt);
        return;
    }
    background(
        std::stop_token{},
        [manager, folder](std::stop_token) {
            // The folder exists before its bookmark is made: the bookmark
            // records this very directory, so an unmounted disk's empty
            // mount point or a folder made again later is not taken for it.
            files::ensureDirectory(folder);
            // Reached only when the folder exists or could be made. If either step throws, the
            // error is published below and the offline picture is not refreshed.
            manager->setDefaultRoot(userStorageRoot(folder));
            return true;
        },
        [path = folder.string(), done = std::move(done)](LibraryViewModel& self, Outcome<bool> outcome) {
            if (outcome.error) {
                self.publish(self.errorMessage_,
                             std::optional(NadrelUserFacingError(NadrelUserFacingError::classify(outcome.error))),
                             Field::errorMessage);
                if (done) done(std::nullopt);
                return;
            }
            // The sheet shows the new location only once the offline
            // picture reflects it.
            self.refreshOfflineState([path, done] {
                if (done) done(path);
            });
        });
}

// An empty string stands both for no download manager and for a location that could not be read,
// so the caller has no error to handle.
void LibraryViewModel::offlineDownloadLocation(std::function<void(std::string)> done) {
    const auto manager = offlineDownloads_;
    if (!manager) {
        if (done) done({});
        return;
    }
    background(
        std::stop_token{}, [manager](std::stop_token) { return manager->defaultRootPath(); },
        [done = std::move(done)](LibraryViewModel&, Outcome<std::string> outcome) {
            if (done) done(outcome.value.value_or(std::string{}));
        });
}

// --- resumed downloads ----------------------------------------------------------

void LibraryViewModel::resumeInterruptedDownloads(Done done) {
    // Each part is needed: the client for track lists the index lacks, the server to match the
    // albums, the manager to hold the downloads.
    if (!client_ || !activeServer_ || !offlineDownloads_) {
        if (done) done();
        return;
    }
    auto run = std::make_shared<ResumeRun>();
    run->serverID = activeServer_->id;
    run->done = std::move(done);
    // Takes the states as last published, so refreshOfflineState has to be finished first or the
    // list misses albums. The list is fixed from here on; states that change later do not alter
    // it.
    for (const auto& [albumID, state] : offlineStates_)
        if (isInterrupted(state)) run->albumIDs.push_back(albumID);
    resumeNextInterrupted(run);
}

// Handles one album per background job: the loop skips what cannot be resumed, starts a job for
// the next fit album and returns, and the job's callback calls this method again. For A, B and C
// with B missing from the catalogue, A's callback passes over B and starts C. Track lists are thus
// fetched one after another.
void LibraryViewModel::resumeNextInterrupted(const std::shared_ptr<ResumeRun>& run) {
    while (run->next < run->albumIDs.size()) {
        // The index moves on before any check, so each continue below leads to the next album and
        // none is tried twice.
        const auto& albumID = run->albumIDs[run->next++];
        // Tested for each album, because a disconnect may come between two jobs. The rest is then
        // skipped and the loop still reaches the callback at the end.
        if (!presentation_ || !client_) continue;
        const auto& albums = presentation_->albums();
        const auto found = std::find_if(albums.begin(), albums.end(), [&](const Album& album) {
            return album.id == albumID && album.serverID == run->serverID;
        });
        if (found == albums.end()) continue;
        // A copy, because the snapshot that owns the album may be replaced while the job runs.
        const Album album = *found;
        // Downloads are keyed by server and album together. One already under way is not started a
        // second time.
        if (downloadTasks_.contains(album.serverID + "::" + album.id)) continue;

        const auto database = repository_->database();
        // Tries the index first and asks the server only if the index has no tracks or cannot be
        // read. The client is copied into the job, which then does not depend on client_ staying
        // set.
        background(
            std::stop_token{},
            [database, album, client = *client_](std::stop_token stop) {
                std::vector<Track> tracks;
                try {
                    tracks = database->tracks(album.id, album.serverID);
                } catch (...) {
                }
                if (!tracks.empty()) return tracks;
                try {
                    tracks = client.albumTracks(album.id, album.serverID, stop);
                } catch (...) {
                    // An empty list tells the callback to leave this album out; the run goes on
                    // with the next one.
                    return std::vector<Track>{};
                }
                if (tracks.empty()) return tracks;
                try {
                    // The index keeps the tracks for the next start; the
                    // download goes ahead when this write fails.
                    database->transaction([&](LibraryDatabase::Operations& operations) {
                        operations.replaceAlbumTracks(tracks, album.id, album.serverID);
                    });
                } catch (...) {
                }
                return tracks;
            },
            [run, album](LibraryViewModel& self, Outcome<std::vector<Track>> outcome) {
                // The client may have gone while the tracks were read, so it is tested again
                // before it is used.
                if (outcome.value && !outcome.value->empty() && self.client_)
                    self.startDownload(album, std::move(*outcome.value), *self.client_, true);
                // Called whether or not a download was started, otherwise one failed album would
                // end the run without its callback.
                self.resumeNextInterrupted(run);
            });
        return;
    }
    if (run->done) run->done();
}

}  // namespace nadrel

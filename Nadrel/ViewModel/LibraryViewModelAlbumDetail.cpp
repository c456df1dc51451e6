// Album selection and detail: the side panel's track list from the index,
// the offline copy or the server, and the background refresh of a list
// shown from a local source.
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Offline/OfflineDownloadManager.hpp"
#include "Nadrel/ViewModel/LibraryViewModel.hpp"
#include "Nadrel/ViewModel/PlaybackTrackRules.hpp"

namespace nadrel {

namespace {

bool isSameDetailAlbum(const std::optional<Album>& selected, const Album& album) {
    return selected && selected->id == album.id && selected->serverID == album.serverID;
}

}  // namespace

void LibraryViewModel::storeAlbumTracks(LibraryDatabase& database, const Album& album,
                                        const std::vector<Track>& tracks) {
    database.transaction([&](LibraryDatabase::Operations& operations) {
        operations.replaceAlbumTracks(tracks, album.id, album.serverID);
    });
}

bool LibraryViewModel::isAlbumSelected(const Album& album) const { return isSameDetailAlbum(selectedAlbum_, album); }

void LibraryViewModel::showDetailTracks(const Album& album, std::vector<Track> tracks) {
    detailTracksAlbum_ = std::make_pair(album.id, album.serverID);
    publish(detailTracks_, std::move(tracks), Field::detailTracks);
}

const std::vector<Track>& LibraryViewModel::detailTracksFor(const Album& album) const {
    static const std::vector<Track> kNone;
    // The shown list stays while a newer selection loads; it belongs to the
    // album it was loaded for, never to the album selected since.
    if (!isSameDetailAlbum(selectedAlbum_, album) || !detailTracksAlbum_) return kNone;
    if (detailTracksAlbum_->first != album.id || detailTracksAlbum_->second != album.serverID) return kNone;
    return detailTracks_;
}

void LibraryViewModel::selectAlbum(const Album& album, Done done) {
    publish(selectedAlbum_, std::optional<Album>(album), Field::selectedAlbum);
    background(
        std::stop_token{},
        [database = repository_->database(), album](std::stop_token) { return cachedAlbumTracks(*database, album); },
        [album, done = std::move(done)](LibraryViewModel& self, Outcome<std::vector<Track>> outcome) mutable {
            // A newer selection owns the panel now; its own load fills it.
            if (!self.isAlbumSelected(album)) {
                if (done) done();
                return;
            }
            if (outcome.value && !outcome.value->empty()) {
                self.showDetailTracks(album, std::move(*outcome.value));
                self.startAlbumDetailRefresh(album);
                if (done) done();
                return;
            }
            self.selectAlbumFromOfflineCopy(album, std::move(done));
        });
}

void LibraryViewModel::clearSelectedAlbum() {
    if (!selectedAlbum_) return;
    if (albumDetailTask_) {
        albumDetailTask_->cancel();
        albumDetailTask_.reset();
    }
    publish(selectedAlbum_, std::optional<Album>(), Field::selectedAlbum);
}

void LibraryViewModel::selectAlbumFromOfflineCopy(const Album& album, Done done) {
    background(
        std::stop_token{},
        [offline = offlineDownloads_, album](std::stop_token) -> std::optional<OfflineDownloadStore::AlbumContents> {
            try {
                return offline->manifest(album.id, album.serverID);
            } catch (...) {
                return std::nullopt;  // an unreadable store counts as no copy
            }
        },
        [album, done = std::move(done)](LibraryViewModel& self,
                                        Outcome<std::optional<OfflineDownloadStore::AlbumContents>> outcome) mutable {
            if (!self.isAlbumSelected(album)) {
                if (done) done();
                return;
            }
            std::vector<Track> tracks;
            if (outcome.value && *outcome.value) {
                tracks = std::move((*outcome.value)->tracks);
                runtimeLog("offline",
                           "detail=snapshot album=" + album.id + " tracks=" + std::to_string(tracks.size()));
            }
            const bool haveTracks = !tracks.empty();
            self.showDetailTracks(album, std::move(tracks));
            if (haveTracks) {
                self.startAlbumDetailRefresh(album);
                if (done) done();
                return;
            }
            if (!self.client_) {
                if (done) done();
                return;
            }
            self.fetchAlbumDetailFromServer(album, std::move(done));
        });
}

void LibraryViewModel::fetchAlbumDetailFromServer(const Album& album, Done done) {
    publish(isLoadingDetail_, true, Field::isLoadingDetail);
    background(
        std::stop_token{},
        [client = *client_, database = repository_->database(), album](std::stop_token stop) {
            auto tracks = client.albumTracks(album.id, album.serverID, stop);
            storeAlbumTracks(*database, album, tracks);
            return tracks;
        },
        [album, done = std::move(done)](LibraryViewModel& self, Outcome<std::vector<Track>> outcome) mutable {
            if (outcome.value) {
                if (self.isAlbumSelected(album)) self.showDetailTracks(album, std::move(*outcome.value));
            } else {
                const auto kind = NadrelUserFacingError::classify(outcome.error);
                runtimeLog("enrichment", "album-detail-fetch-failed album=" + album.id +
                                             " code=" + std::string(diagnosticCode(kind)));
            }
            self.publish(self.isLoadingDetail_, false, Field::isLoadingDetail);
            if (done) done();
        });
}

void LibraryViewModel::startAlbumDetailRefresh(const Album& album) {
    if (albumDetailTask_) albumDetailTask_->cancel();
    const ViewModelTask task;
    albumDetailTask_ = task;
    refreshAlbumDetail(album, task);
}

void LibraryViewModel::refreshAlbumDetail(const Album& album, const ViewModelTask& task) {
    if (!client_) return;
    background(
        task.token(),
        [client = *client_, database = repository_->database(), album](std::stop_token stop) {
            auto tracks = client.albumTracks(album.id, album.serverID, stop);
            if (stop.stop_requested()) throw CancellationError();
            // Stored whether or not the album is still selected: the next
            // selection is then served from the index.
            storeAlbumTracks(*database, album, tracks);
            return tracks;
        },
        [album, task](LibraryViewModel& self, Outcome<std::vector<Track>> outcome) {
            if (!outcome.value || task.isCancelled()) {
                runtimeLog("enrichment", "album-detail-refresh-failed album=" + album.id);
                return;
            }
            if (!self.isAlbumSelected(album) || *outcome.value == self.detailTracks_) return;
            self.showDetailTracks(album, std::move(*outcome.value));
        });
}

}  // namespace nadrel

#include "Nadrel/Offline/OfflineDownloadManager.hpp"

#include "Nadrel/Scheduling/ResourceScheduler.hpp"

namespace nadrel {

OfflineDownloadManager::OfflineDownloadManager(std::shared_ptr<OfflineDownloadStore> store,
                                               std::shared_ptr<ResourceScheduler> scheduler,
                                               std::shared_ptr<http::HttpSession> session)
    : store_(std::move(store)), scheduler_(std::move(scheduler)), session_(std::move(session)) {}

OfflineDownloadManager::Snapshot OfflineDownloadManager::snapshot(const std::string& serverID) noexcept {
    Snapshot result;
    try {
        result.states = store_->verifiedStates(serverID);
    } catch (...) {
        try {
            result.states = store_->states(serverID);
        } catch (...) {
        }
    }
    try {
        result.usage = store_->diskUsage(serverID);
    } catch (...) {
        result.usage = 0;
    }
    return result;
}

void OfflineDownloadManager::downloadAlbum(const Album& album, const std::vector<Track>& tracks,
                                           const NavidromeClient& client,
                                           const std::optional<std::string>& artworkData,
                                           const AlbumOfflineDownloader::ProgressCallback& onProgress,
                                           std::stop_token stop) {
    AlbumOfflineDownloader downloader(*store_, *session_, *scheduler_);
    downloader.download(album, tracks, client, artworkData, onProgress, std::move(stop));
}

std::optional<std::filesystem::path> OfflineDownloadManager::localFileURL(const std::string& albumID,
                                                                          const std::string& trackID,
                                                                          const std::string& serverID) const {
    return store_->localFileURL(albumID, trackID, serverID);
}

std::optional<OfflineDownloadStore::AlbumContents> OfflineDownloadManager::manifest(const std::string& albumID,
                                                                                    const std::string& serverID) const {
    return store_->manifest(albumID, serverID);
}

std::optional<std::filesystem::path> OfflineDownloadManager::artworkURL(const std::string& albumID,
                                                                        const std::string& serverID) const {
    return store_->artworkURL(albumID, serverID);
}

std::vector<OfflineDownloadStore::AlbumContents> OfflineDownloadManager::committedManifests(
    const std::string& serverID) const {
    return store_->committedManifests(serverID);
}

void OfflineDownloadManager::removeAlbum(const std::string& albumID, const std::string& serverID) {
    store_->removeAlbum(albumID, serverID);
}

void OfflineDownloadManager::setDefaultRoot(const OfflineStorageRoot& root) { store_->setDefaultRoot(root); }

std::vector<std::string> OfflineDownloadManager::enforceStorageLimit(const std::string& serverID,
                                                                     std::int64_t limitBytes,
                                                                     const std::optional<std::string>& protectedAlbumID) {
    return store_->enforceStorageLimit(serverID, limitBytes, protectedAlbumID);
}

std::string OfflineDownloadManager::defaultRootPath() const {
    const auto registry = store_->registry();
    const auto root = registry.root(registry.defaultRootID);
    return root ? root->path : std::string();
}

}  // namespace nadrel

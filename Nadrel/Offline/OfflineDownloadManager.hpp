#pragma once

#include "Nadrel/Offline/AlbumOfflineDownloader.hpp"
#include "Nadrel/Offline/OfflineDownloadStore.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace nadrel {

class ResourceScheduler;

/// The one door to offline albums for the view model and the playback
/// hooks: starts album downloads (one AlbumOfflineDownloader per job) and
/// forwards everything else to the store. It keeps no state of its own, so
/// any number of callers may use it at once; several album downloads run
/// side by side, sharing the store, which serialises their staging and
/// commit steps.
class OfflineDownloadManager {
public:
    struct Snapshot {
        std::map<std::string, OfflineDownloadStore::State> states;
        std::int64_t usage = 0;
    };

    /// `session` carries every track transfer (the program's shared one).
    OfflineDownloadManager(std::shared_ptr<OfflineDownloadStore> store, std::shared_ptr<ResourceScheduler> scheduler,
                           std::shared_ptr<http::HttpSession> session);

    /// The verified states (else the recorded ones when the integrity pass
    /// fails) and the disk usage (0 when it cannot be measured). Never throws.
    Snapshot snapshot(const std::string& serverID) noexcept;

    /// Runs one album download job on the calling thread; see
    /// AlbumOfflineDownloader::download for what it throws.
    void downloadAlbum(const Album& album, const std::vector<Track>& tracks, const NavidromeClient& client,
                       const std::optional<std::string>& artworkData,
                       const AlbumOfflineDownloader::ProgressCallback& onProgress, std::stop_token stop = {});

    std::optional<std::filesystem::path> localFileURL(const std::string& albumID, const std::string& trackID,
                                                      const std::string& serverID) const;
    std::optional<OfflineDownloadStore::AlbumContents> manifest(const std::string& albumID,
                                                                const std::string& serverID) const;
    std::optional<std::filesystem::path> artworkURL(const std::string& albumID, const std::string& serverID) const;
    std::vector<OfflineDownloadStore::AlbumContents> committedManifests(const std::string& serverID) const;
    /// Throws the store's errors.
    void removeAlbum(const std::string& albumID, const std::string& serverID);
    /// Throws the store's errors.
    void setDefaultRoot(const OfflineStorageRoot& root);
    /// Throws the store's errors.
    std::vector<std::string> enforceStorageLimit(const std::string& serverID, std::int64_t limitBytes,
                                                 const std::optional<std::string>& protectedAlbumID);
    /// The default root's path, or "" when no root has the default id.
    std::string defaultRootPath() const;

private:
    const std::shared_ptr<OfflineDownloadStore> store_;
    const std::shared_ptr<ResourceScheduler> scheduler_;
    const std::shared_ptr<http::HttpSession> session_;
};

}  // namespace nadrel

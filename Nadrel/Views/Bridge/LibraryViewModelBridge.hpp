#pragma once

#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace nadrel {

class OfflineAlbumListModel;

/// The view model as Qt Quick sees it: one property per published field,
/// each named after the field and notified by "<field>Changed" once per
/// real change, and the user actions as invokable methods. Main thread
/// only; it holds the view model for as long as it lives.
///
/// Notifications need no code per field: the bridge finds the signal named
/// after each Field in its own meta-object and emits it when the view model
/// reports that field, so a topic adds a property by declaring it with its
/// READ function and NOTIFY signal in its block below.
class LibraryViewModelBridge : public QObject {
    Q_OBJECT

    // --- Library, sync and server state
    Q_PROPERTY(QString syncState READ syncState NOTIFY syncStateChanged)
    /// {"wifi"|"cellular"|"webDefault": {"format": "original"|"opus"|"mp3", "bitrateKbps": int or absent}}
    Q_PROPERTY(QVariantMap streamingPolicy READ streamingPolicy NOTIFY streamingPolicyChanged)
    // --- end of library, sync and server state

    // --- Search and navigation, album detail, playback actions and hooks (properties)
    // --- end of search, album detail and playback (properties)

    // --- Artwork requests, offline state and downloads (properties)
    /// {albumID: "queued"|"staging"|"downloading"|"verifying"|"committing"|"available"|"failed"}
    Q_PROPERTY(QVariantMap offlineStates READ offlineStates NOTIFY offlineStatesChanged)
    /// {albumID: {completedTracks, totalTracks, expectedBytes (absent when unknown), receivedBytes,
    ///  percentText ("" when unknown)}}
    Q_PROPERTY(QVariantMap downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(qint64 offlineStorageUsage READ offlineStorageUsage NOTIFY offlineStorageUsageChanged)
    /// [{albumID, serverID, title, artistName}], title order
    Q_PROPERTY(QVariantList offlineAlbums READ offlineAlbums NOTIFY offlineAlbumsChanged)
    /// {albumID: file URL text}
    Q_PROPERTY(QVariantMap offlineArtworkFiles READ offlineArtworkFiles NOTIFY offlineArtworkFilesChanged)
    Q_PROPERTY(qint64 offlineStorageLimitBytes READ offlineStorageLimitBytes NOTIFY offlineStorageLimitBytesChanged)
    /// The offline album list as a list model (OfflineAlbumListModel).
    Q_PROPERTY(QObject* offlineAlbumModel READ offlineAlbumModel CONSTANT)
    // --- end of artwork and offline (properties)

    // --- Scrobbling, favourites, lyrics (properties)
    // --- end of scrobbling, favourites and lyrics (properties)

public:
    explicit LibraryViewModelBridge(std::shared_ptr<LibraryViewModel> viewModel, QObject* parent = nullptr);
    ~LibraryViewModelBridge() override;

    LibraryViewModel& viewModel() const { return *viewModel_; }

    // --- Library, sync and server state (readers and actions)
    QString syncState() const;
    QVariantMap streamingPolicy() const;
    /// Takes a map of the streamingPolicy property's shape; a profile or a
    /// format it cannot read keeps the current profile of that network.
    Q_INVOKABLE void setStreamingPolicy(const QVariantMap& policy);
    // --- end of library, sync and server state (readers and actions)

    // --- Search and navigation, album detail, playback actions and hooks (readers and invokables)
    // --- end of search, album detail and playback (readers and invokables)

    // --- Artwork requests, offline state and downloads (readers and invokables)
    QVariantMap offlineStates() const;
    QVariantMap downloadProgress() const;
    qint64 offlineStorageUsage() const;
    QVariantList offlineAlbums() const;
    QVariantMap offlineArtworkFiles() const;
    qint64 offlineStorageLimitBytes() const;
    QObject* offlineAlbumModel();

    /// Artwork requests of the views. Each returns a request id; the view
    /// calls artworkRequestEnded with it when it disappears, which cancels
    /// the request. Lanes are "foreground" or "prefetch" (anything else is
    /// prefetch). An unknown album or artist gives 0 and asks nothing.
    Q_INVOKABLE int albumCellAppeared(const QString& albumID, const QString& lane);
    Q_INVOKABLE int requestAlbumArtwork(const QString& albumID, const QString& lane, int pixelSize);
    Q_INVOKABLE int artistCellAppeared(const QString& artistID, const QString& lane, const QString& surface);
    Q_INVOKABLE int artistDetailAppeared(const QString& artistID, const QString& lane);
    Q_INVOKABLE void artworkRequestEnded(int requestID);
    Q_INVOKABLE void promoteAlbumArtwork(const QString& albumID, const QString& lane);
    /// An artist row's promotion only records its lane hint.
    Q_INVOKABLE void promoteArtistArtwork(const QString& artistID, const QString& lane);
    /// Requests still running (their views have not ended them).
    int runningArtworkRequests() const { return static_cast<int>(artworkRequests_.size()); }

    /// Downloads the album in the side panel.
    Q_INVOKABLE void downloadSelectedAlbum();
    Q_INVOKABLE void cancelDownload(const QString& albumID);
    Q_INVOKABLE void removeOffline(const QString& albumID);
    Q_INVOKABLE void removeAllOffline();
    /// Answers with storageFolderChosen.
    Q_INVOKABLE void addStorageFolder(const QString& path);
    /// Answers with downloadLocationRead.
    Q_INVOKABLE void requestDownloadLocation();

private:
    std::optional<Album> albumWithID(const QString& albumID) const;
    std::optional<Artist> artistWithID(const QString& artistID) const;
    int keepArtworkRequest(ViewModelTask task, int requestID);
    int nextArtworkRequestID();
    LibraryViewModel::Done artworkRequestDone(int requestID);

    std::map<int, ViewModelTask> artworkRequests_;
    int lastArtworkRequestID_ = 0;
    /// The last request whose end came before the bridge had kept it.
    int endedArtworkRequest_ = 0;
    OfflineAlbumListModel* offlineAlbumModel_ = nullptr;  // a child of the bridge
    /// Ends with the bridge, so late answers of the view model find no bridge.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
    // --- end of artwork and offline (readers and invokables)

    // --- Scrobbling, favourites, lyrics (readers and invokables)
    // --- end of scrobbling, favourites and lyrics (readers and invokables)

signals:
    // --- Library, sync and server state (signals)
    void syncStateChanged();
    void streamingPolicyChanged();
    // --- end of library, sync and server state (signals)

    // --- Search and navigation, album detail, playback actions and hooks (signals)
    // --- end of search, album detail and playback (signals)

    // --- Artwork requests, offline state and downloads (signals)
    void offlineStatesChanged();
    void downloadProgressChanged();
    void offlineStorageUsageChanged();
    void offlineAlbumsChanged();
    void offlineArtworkFilesChanged();
    void offlineStorageLimitBytesChanged();
    /// The path of the folder new downloads now go to; "" when it was refused.
    void storageFolderChosen(const QString& path);
    void downloadLocationRead(const QString& path);
    // --- end of artwork and offline (signals)

    // --- Scrobbling, favourites, lyrics (signals)
    // --- end of scrobbling, favourites and lyrics (signals)

private:
    void fieldChanged(LibraryViewModel::Field field);

    std::shared_ptr<LibraryViewModel> viewModel_;
    std::uint64_t observerID_ = 0;
    /// The notify signal of each field, invalid where no property exists.
    std::array<QMetaMethod, LibraryViewModel::kFieldCount> notifiers_{};
};

/// UTF-8 text as a QString.
inline QString toQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace nadrel

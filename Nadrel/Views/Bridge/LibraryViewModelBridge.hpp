#pragma once

#include "Nadrel/Presenters/LibraryPageStatePresenter.hpp"
#include "Nadrel/ViewModel/LibraryViewModel.hpp"
#include "Nadrel/Views/Bridge/ConnectionFormBridge.hpp"
#include "Nadrel/Views/Bridge/DetailTracksListModel.hpp"
#include "Nadrel/Views/Bridge/LibraryAlbumListModel.hpp"
#include "Nadrel/Views/Bridge/LibraryArtistListModel.hpp"
#include "Nadrel/Views/Bridge/SearchResultsListModel.hpp"

#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <functional>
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
    /// "showingLibrary", "loading", "empty" or "connectionFailed".
    Q_PROPERTY(QString availability READ availability NOTIFY availabilityChanged)
    Q_PROPERTY(bool isLocalOnly READ isLocalOnly NOTIFY availabilityChanged)
    /// The published presentation's albums and artists; the models reset
    /// with each new presentation.
    Q_PROPERTY(QObject* albums READ albums CONSTANT)
    Q_PROPERTY(QObject* artists READ artists CONSTANT)
    /// The artists page: selection, detail and opening an artist (ArtistsPageBridge).
    Q_PROPERTY(QObject* artistsPage READ artistsPage CONSTANT)
    Q_PROPERTY(qint64 catalogRevision READ catalogRevision NOTIFY presentationChanged)
    Q_PROPERTY(QString syncState READ syncState NOTIFY syncStateChanged)
    /// {"stagedAlbumCount", "currentOffset"} while a sync reports progress, else empty.
    Q_PROPERTY(QVariantMap syncProgress READ syncProgress NOTIFY syncProgressChanged)
    /// {"title", "message", "recoverySuggestion" (when present), "diagnosticCode"}, else empty.
    Q_PROPERTY(QVariantMap errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)
    /// {"wifi"|"cellular"|"webDefault": {"format": "original"|"opus"|"mp3", "bitrateKbps": int or absent}}
    Q_PROPERTY(QVariantMap streamingPolicy READ streamingPolicy NOTIFY streamingPolicyChanged)
    Q_PROPERTY(qint64 artworkGeneration READ artworkGeneration NOTIFY artworkGenerationChanged)
    /// The connected server's version ("" without a session or a version).
    Q_PROPERTY(QString serverVersion READ serverVersion NOTIFY serverCapabilitiesChanged)
    Q_PROPERTY(QString capabilityDescription READ capabilityDescription NOTIFY capabilityRegistryChanged)
    /// {"kind": "standard"|"exclusivePCM"|"unavailable", "deviceName", "sampleRate", "bitPerfect", "reason"}.
    Q_PROPERTY(QVariantMap outputStatus READ outputStatus NOTIFY outputStatusChanged)
    /// {"deviceName", "sourceSampleRate", "outputSampleRate", "lossyTranscode"}, or empty.
    Q_PROPERTY(QVariantMap signalPath READ signalPath NOTIFY signalPathChanged)
    Q_PROPERTY(qint64 offlineStorageLimitBytes READ offlineStorageLimitBytes NOTIFY offlineStorageLimitBytesChanged)
    /// What a library page shows instead of its content: "loadingPlaceholder",
    /// "notConnected", "offline", "emptyLibrary", or "content".
    Q_PROPERTY(QString pageState READ pageState NOTIFY pageStateChanged)
    /// {"name", "address"} of the active server, or null without one; it
    /// changes together with the availability (connect, disconnect).
    Q_PROPERTY(QVariant activeServer READ activeServer NOTIFY availabilityChanged)
    // --- end of library, sync and server state

    // --- Search and navigation, album detail, playback actions and hooks (properties)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(nadrel::SearchResultsListModel* searchResults READ searchResults NOTIFY searchResultsChanged)
    Q_PROPERTY(int selectedTab READ selectedTab WRITE selectTab NOTIFY selectedTabChanged)
    Q_PROPERTY(QVariantMap selectedAlbum READ selectedAlbum NOTIFY selectedAlbumChanged)
    Q_PROPERTY(nadrel::DetailTracksListModel* detailTracks READ detailTracks NOTIFY detailTracksChanged)
    Q_PROPERTY(bool isLoadingDetail READ isLoadingDetail NOTIFY isLoadingDetailChanged)
    Q_PROPERTY(QString nowPlayingText READ nowPlayingText NOTIFY nowPlayingTextChanged)
    Q_PROPERTY(bool cellularPlaybackBlocked READ cellularPlaybackBlocked NOTIFY cellularPlaybackBlockedChanged)
    Q_PROPERTY(QString playbackDeliveryKind READ playbackDeliveryKind NOTIFY playbackDeliveryKindChanged)
    Q_PROPERTY(QString playbackRoute READ playbackRoute NOTIFY playbackRouteChanged)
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
    /// The offline album list as a list model (OfflineAlbumListModel).
    Q_PROPERTY(QObject* offlineAlbumModel READ offlineAlbumModel CONSTANT)
    // --- end of artwork and offline (properties)

    // --- Scrobbling, favourites, lyrics (properties)
    Q_PROPERTY(QStringList favoriteAlbumIDs READ favoriteAlbumIDs NOTIFY favoriteAlbumIDsChanged)
    Q_PROPERTY(QStringList favoriteArtistIDs READ favoriteArtistIDs NOTIFY favoriteArtistIDsChanged)
    /// Empty when no lyrics were asked for.
    Q_PROPERTY(QString lyricsTrackID READ lyricsTrackID NOTIFY lyricsTrackIDChanged)
    Q_PROPERTY(bool isLoadingLyrics READ isLoadingLyrics NOTIFY isLoadingLyricsChanged)
    /// A list model (LyricsLineListModel) of the shown lines: roles
    /// "startMilliseconds" (-1 when unsynced) and "text".
    Q_PROPERTY(QObject* lyricsLines READ lyricsLines CONSTANT)
    // --- end of scrobbling, favourites and lyrics (properties)

    // --- Home page and recent additions (properties)
    /// What the home page shows: {albumCount, artistCount, recentlyAdded (the
    /// 20 newest of the last seven days), recentlyPlayed, todayAlbums,
    /// favorites: [album], genrePicks, decadePicks, culturePicks: [{id, title,
    /// albums: [album]}]}, an album being {albumID, serverID, title,
    /// artistName, year (absent when unknown), coverArtID (absent when none)};
    /// empty without a presentation. Read afresh each time: "recent" moves
    /// with the clock.
    Q_PROPERTY(QVariantMap home READ home NOTIFY homeChanged)
    /// Every album of the last seven days, newest first, as a list model
    /// with the roles of `albums`.
    Q_PROPERTY(QObject* recentlyAddedAlbums READ recentlyAddedAlbums NOTIFY homeChanged)
    // --- end of home page and recent additions (properties)
    // --- Genres and favourites pages (properties)
    /// The genres page's selection, index and detail (GenresPageBridge); it
    /// lives with the window, so the selection survives the page.
    Q_PROPERTY(QObject* genresPage READ genresPage CONSTANT)
    /// The favourite albums and artists the presentation holds (FavoritesPageBridge).
    Q_PROPERTY(QObject* favoritesPage READ favoritesPage CONSTANT)
    // --- end of genres and favourites pages (properties)

public:
    explicit LibraryViewModelBridge(std::shared_ptr<LibraryViewModel> viewModel, QObject* parent = nullptr);
    ~LibraryViewModelBridge() override;

    LibraryViewModel& viewModel() const { return *viewModel_; }

    // --- Library, sync and server state (readers and actions)
    QString availability() const;
    bool isLocalOnly() const;
    QObject* albums() const;
    QObject* artists() const;
    QObject* artistsPage();
    qint64 catalogRevision() const;
    QString syncState() const;
    QVariantMap syncProgress() const;
    QVariantMap errorMessage() const;
    bool hasError() const;
    QVariantMap streamingPolicy() const;
    qint64 artworkGeneration() const;
    QString serverVersion() const;
    QString capabilityDescription() const;
    QVariantMap outputStatus() const;
    QVariantMap signalPath() const;
    qint64 offlineStorageLimitBytes() const;
    QString pageState() const;
    QVariant activeServer() const;

    Q_INVOKABLE void bootstrap();
    /// "homeAppear" or "activation" (the window's triggers); others are ignored.
    Q_INVOKABLE void refresh(const QString& trigger);
    Q_INVOKABLE void manualRefresh();
    Q_INVOKABLE void disconnectServer();
    /// Disconnects and emits disconnectFinished once the view model is done.
    Q_INVOKABLE void disconnectServerAndNotify();
    Q_INVOKABLE void dismissError();
    /// Takes a map of the streamingPolicy property's shape; a profile or a
    /// format it cannot read keeps the current profile of that network.
    Q_INVOKABLE void setStreamingPolicy(const QVariantMap& policy);
    /// A connection form over the view model's connect: in a sheet it edits
    /// the active server (none: a new connection), starts from its saved
    /// headers and can be cancelled; inline it starts empty and cannot.
    /// The caller owns the form.
    Q_INVOKABLE nadrel::ConnectionFormBridge* makeConnectionForm(bool inSheet);
    // --- end of library, sync and server state (readers and actions)

    // --- Search and navigation, album detail, playback actions and hooks (readers and invokables)
    QString searchText() const;
    /// Stores the text and runs the search for it.
    void setSearchText(const QString& text);
    SearchResultsListModel* searchResults() const;
    /// The tab's position in LibraryTab order (home 0 ... favorites 4).
    int selectedTab() const;
    /// Ignores a position outside the tabs.
    void selectTab(int tab);
    /// id, serverID, title and artistName of the album in the side panel;
    /// empty without one.
    QVariantMap selectedAlbum() const;
    DetailTracksListModel* detailTracks() const;
    bool isLoadingDetail() const;
    QString nowPlayingText() const;
    bool cellularPlaybackBlocked() const;
    /// "direct", "transcoded", "offline", or "" before the first start.
    QString playbackDeliveryKind() const;
    /// "lan", "public", or "".
    QString playbackRoute() const;

    /// Reads the next album page; searchPageLoadEnded follows once the read
    /// has ended (also when nothing was read).
    Q_INVOKABLE void loadMoreSearchResults();
    Q_INVOKABLE void tabPresentationReady();
    /// Selects a published, searched or offline album by its identity;
    /// an unknown one is ignored.
    Q_INVOKABLE void selectAlbum(const QString& albumID, const QString& serverID);
    Q_INVOKABLE void playSelectedAlbum();
    /// Plays the selected album from one of its shown tracks.
    Q_INVOKABLE void playTrack(const QString& trackID);
    Q_INVOKABLE void addSelectedAlbumToQueue();
    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void allowMobileData();

private:
    // The list models follow the view model themselves; made on first use.
    mutable SearchResultsListModel* searchResultsModel_ = nullptr;
    mutable DetailTracksListModel* detailTracksModel_ = nullptr;

public:
    // --- end of search, album detail and playback (readers and invokables)

    // --- Artwork requests, offline state and downloads (readers and invokables)
    QVariantMap offlineStates() const;
    QVariantMap downloadProgress() const;
    qint64 offlineStorageUsage() const;
    QVariantList offlineAlbums() const;
    QVariantMap offlineArtworkFiles() const;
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
    QStringList favoriteAlbumIDs() const;
    QStringList favoriteArtistIDs() const;
    QString lyricsTrackID() const;
    bool isLoadingLyrics() const;
    QObject* lyricsLines() const;
    Q_INVOKABLE bool isFavoriteAlbum(const QString& albumID) const;
    Q_INVOKABLE bool isFavoriteArtist(const QString& artistID) const;
    /// Stars or unstars on the active server (only the identifier is used).
    Q_INVOKABLE void toggleFavoriteAlbum(const QString& albumID);
    Q_INVOKABLE void toggleFavoriteArtist(const QString& artistID);
    /// The lyrics of the track the queue plays now.
    Q_INVOKABLE void loadLyrics();

private:
    /// The line model, filled again whenever the documents change.
    class LyricsLineListModel* makeLyricsLines();
    class LyricsLineListModel* lyricsLines_ = makeLyricsLines();

public:
    // --- end of scrobbling, favourites and lyrics (readers and invokables)

    // --- Home page and recent additions (readers)
    QVariantMap home() const;
    /// Brings the list model up to date with the clock, then returns it.
    QObject* recentlyAddedAlbums() const;
    /// The time "now" is read from; the system clock unless a test sets one.
    void setHomeClock(std::function<Date()> now) { homeNow_ = std::move(now); }

private:
    mutable LibraryAlbumListModel* recentlyAddedModel_ = nullptr;  // a child of the bridge, made on first use
    std::function<Date()> homeNow_ = [] { return Date::now(); };

public:
    // --- end of home page and recent additions (readers)
    // --- Genres and favourites pages (readers)
    QObject* genresPage() const;
    QObject* favoritesPage() const;

private:
    // Made on first use; they follow the view model from then on.
    mutable class GenresPageBridge* genresPage_ = nullptr;
    mutable class FavoritesPageBridge* favoritesPage_ = nullptr;

public:
    // --- end of genres and favourites pages (readers)

signals:
    // --- Library, sync and server state (signals)
    void availabilityChanged();
    void presentationChanged();
    void syncStateChanged();
    void syncProgressChanged();
    void errorMessageChanged();
    void streamingPolicyChanged();
    void artworkGenerationChanged();
    void serverCapabilitiesChanged();
    void capabilityRegistryChanged();
    void outputStatusChanged();
    void signalPathChanged();
    void offlineStorageLimitBytesChanged();
    /// Follows the availability and the presentation.
    void pageStateChanged();
    void disconnectFinished();
    // --- end of library, sync and server state (signals)

    // --- Search and navigation, album detail, playback actions and hooks (signals)
    void searchTextChanged();
    void searchResultsChanged();
    void searchPageLoadEnded();
    void selectedTabChanged();
    void selectedAlbumChanged();
    void detailTracksChanged();
    void isLoadingDetailChanged();
    void nowPlayingTextChanged();
    void cellularPlaybackBlockedChanged();
    void playbackDeliveryKindChanged();
    void playbackRouteChanged();
    // --- end of search, album detail and playback (signals)

    // --- Artwork requests, offline state and downloads (signals)
    void offlineStatesChanged();
    void downloadProgressChanged();
    void offlineStorageUsageChanged();
    void offlineAlbumsChanged();
    void offlineArtworkFilesChanged();
    /// The path of the folder new downloads now go to; "" when it was refused.
    void storageFolderChosen(const QString& path);
    void downloadLocationRead(const QString& path);
    // --- end of artwork and offline (signals)

    // --- Scrobbling, favourites, lyrics (signals)
    void favoriteAlbumIDsChanged();
    void favoriteArtistIDsChanged();
    void lyricsTrackIDChanged();
    void lyricsDocumentsChanged();
    void isLoadingLyricsChanged();
    // --- end of scrobbling, favourites and lyrics (signals)

    // --- Home page and recent additions (signals)
    /// Follows the presentation and the favourite albums.
    void homeChanged();
    // --- end of home page and recent additions (signals)

private:
    void fieldChanged(LibraryViewModel::Field field);

    std::shared_ptr<LibraryViewModel> viewModel_;
    LibraryAlbumListModel* albums_ = nullptr;
    LibraryArtistListModel* artists_ = nullptr;
    std::uint64_t observerID_ = 0;
    class ArtistsPageBridge* artistsPage_ = nullptr;  // a child, made on first use
    /// The notify signal of each field, invalid where no property exists.
    std::array<QMetaMethod, LibraryViewModel::kFieldCount> notifiers_{};
};

/// The page-state text ("loadingPlaceholder", "notConnected", "offline",
/// "emptyLibrary" or "content") for a page whose own content is or is not there.
QString libraryPageStateText(const LibraryViewModel& viewModel, bool hasContent);

/// An album as the window's rails, grids and tiles read it: identifiers,
/// title, artist, year when known and cover identifier when there is one
/// (absent without a cover, as the artwork task's key expects).
QVariantMap albumEntry(const Album& album);

/// The published artist with `id`: from the presentation, or else from the
/// search's artists (a search may answer before the presentation that lists
/// them is published).
std::optional<Artist> publishedArtistWithID(const LibraryViewModel& viewModel, const std::string& id);

/// UTF-8 text as a QString.
inline QString toQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace nadrel

#pragma once

#include "Nadrel/Presenters/LibraryPageStatePresenter.hpp"
#include "Nadrel/ViewModel/LibraryViewModel.hpp"
#include "Nadrel/Views/Bridge/ConnectionFormBridge.hpp"
#include "Nadrel/Views/Bridge/LibraryAlbumListModel.hpp"
#include "Nadrel/Views/Bridge/LibraryArtistListModel.hpp"

#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <memory>

namespace nadrel {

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
    // --- end of library, sync and server state

    // --- Search and navigation, album detail, playback actions and hooks (properties)
    // --- end of search, album detail and playback (properties)

    // --- Artwork requests, offline state and downloads (properties)
    // --- end of artwork and offline (properties)

    // --- Scrobbling, favourites, lyrics (properties)
    // --- end of scrobbling, favourites and lyrics (properties)

public:
    explicit LibraryViewModelBridge(std::shared_ptr<LibraryViewModel> viewModel, QObject* parent = nullptr);
    ~LibraryViewModelBridge() override;

    LibraryViewModel& viewModel() const { return *viewModel_; }

    // --- Library, sync and server state (readers and actions)
    QString availability() const;
    bool isLocalOnly() const;
    QObject* albums() const;
    QObject* artists() const;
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

    Q_INVOKABLE void bootstrap();
    /// "homeAppear" or "activation" (the window's triggers); others are ignored.
    Q_INVOKABLE void refresh(const QString& trigger);
    Q_INVOKABLE void manualRefresh();
    Q_INVOKABLE void disconnectServer();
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
    // --- end of search, album detail and playback (readers and invokables)

    // --- Artwork requests, offline state and downloads (readers and invokables)
    // --- end of artwork and offline (readers and invokables)

    // --- Scrobbling, favourites, lyrics (readers and invokables)
    // --- end of scrobbling, favourites and lyrics (readers and invokables)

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
    // --- end of library, sync and server state (signals)

    // --- Search and navigation, album detail, playback actions and hooks (signals)
    // --- end of search, album detail and playback (signals)

    // --- Artwork requests, offline state and downloads (signals)
    // --- end of artwork and offline (signals)

    // --- Scrobbling, favourites, lyrics (signals)
    // --- end of scrobbling, favourites and lyrics (signals)

private:
    void fieldChanged(LibraryViewModel::Field field);

    std::shared_ptr<LibraryViewModel> viewModel_;
    LibraryAlbumListModel* albums_ = nullptr;
    LibraryArtistListModel* artists_ = nullptr;
    std::uint64_t observerID_ = 0;
    /// The notify signal of each field, invalid where no property exists.
    std::array<QMetaMethod, LibraryViewModel::kFieldCount> notifiers_{};
};

/// UTF-8 text as a QString.
inline QString toQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace nadrel

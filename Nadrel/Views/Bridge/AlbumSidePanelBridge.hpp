#pragma once

#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Presenters/AlbumSidePanelPort.hpp"
#include "Nadrel/Presenters/AlbumSidePanelPresenter.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>

namespace nadrel {

/// The album side panel as Qt Quick sees it: every text, symbol and state
/// comes from AlbumSidePanelPresenter over what the port reports. The owner
/// calls refresh() when the album detail changed. All properties share one
/// notification. Main thread only.
class AlbumSidePanelBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasAlbum READ hasAlbum NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString artistName READ artistName NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(bool hasBadge READ hasBadge NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(QString badgeSymbol READ badgeSymbol NOTIFY changed)
    Q_PROPERTY(QString serverId READ serverId NOTIFY changed)
    /// The cover's image id in the artwork store: the album's id.
    Q_PROPERTY(QString imageId READ imageId NOTIFY changed)
    /// The cover task's key: album id, "|", cover id or "-".
    Q_PROPERTY(QString coverTaskKey READ coverTaskKey NOTIFY changed)
    Q_PROPERTY(int coverTaskGeneration READ coverTaskGeneration NOTIFY changed)
    Q_PROPERTY(bool canPlay READ canPlay NOTIFY changed)
    /// "star.fill" for a favourite, else "star".
    Q_PROPERTY(QString favoriteSymbol READ favoriteSymbol NOTIFY changed)
    /// "cancelDownload", "removeOffline" or "download".
    Q_PROPERTY(QString downloadAction READ downloadAction NOTIFY changed)
    Q_PROPERTY(QString downloadLabel READ downloadLabel NOTIFY changed)
    Q_PROPERTY(QString downloadSymbol READ downloadSymbol NOTIFY changed)
    Q_PROPERTY(bool downloadDisabled READ downloadDisabled NOTIFY changed)
    Q_PROPERTY(bool downloadShowsProgress READ downloadShowsProgress NOTIFY changed)
    /// With progress: whether the bar shows (else the spinner) and its value.
    Q_PROPERTY(bool downloadHasValue READ downloadHasValue NOTIFY changed)
    Q_PROPERTY(double downloadValue READ downloadValue NOTIFY changed)
    /// "noTracksMessage", "placeholders" or "tracks".
    Q_PROPERTY(QString trackArea READ trackArea NOTIFY changed)
    Q_PROPERTY(int placeholderRowCount READ placeholderRowCount NOTIFY changed)
    /// One map per loaded track: "number", "title", "duration" ("" without
    /// one), "isCurrent".
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

public:
    AlbumSidePanelBridge(AlbumSidePanelPort& port, NadrelLocalizationState& localization, QObject* parent = nullptr);
    ~AlbumSidePanelBridge() override;

    bool hasAlbum() const { return album_.has_value(); }
    QString title() const;
    QString artistName() const;
    QString caption() const;
    bool hasBadge() const;
    QString badgeText() const;
    QString badgeSymbol() const;
    QString serverId() const;
    QString imageId() const;
    QString coverTaskKey() const;
    int coverTaskGeneration() const;
    bool canPlay() const;
    QString favoriteSymbol() const;
    QString downloadAction() const;
    QString downloadLabel() const;
    QString downloadSymbol() const;
    bool downloadDisabled() const;
    bool downloadShowsProgress() const;
    bool downloadHasValue() const;
    double downloadValue() const;
    QString trackArea() const;
    int placeholderRowCount() const;
    QVariantList rows() const { return rows_; }

    /// The album detail changed: reads the port again.
    Q_INVOKABLE void refresh();

    Q_INVOKABLE void play();
    Q_INVOKABLE void playTrack(int index);
    Q_INVOKABLE void playQueue();
    Q_INVOKABLE void favorite();
    /// The download control's press: download, cancel or remove, as it shows.
    Q_INVOKABLE void pressDownload();
    /// Closes the panel; its running cover task is cancelled first.
    Q_INVOKABLE void close();
    /// The panel's keyed cover task started under `key` and `generation`;
    /// the one running before it, if any, is cancelled.
    Q_INVOKABLE void coverTaskStarted(const QString& key, int generation);
    /// The panel's cover task ended (new key, panel hidden or gone).
    Q_INVOKABLE void coverTaskEnded();

signals:
    void changed();

private:
    AlbumSidePanelPresenter::DownloadControl control() const;
    void endCoverTask();

    AlbumSidePanelPort& port_;
    NadrelLocalizationState& localization_;
    NadrelLocalizationState::Subscription languageSubscription_;
    std::optional<Album> album_;
    std::vector<Track> tracks_;
    QVariantList rows_;
    struct RunningCover {
        std::string key;
        std::uint64_t generation = 0;
    };
    std::optional<RunningCover> runningCover_;
};

}  // namespace nadrel

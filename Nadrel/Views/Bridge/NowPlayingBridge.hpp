#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Playback/PlaybackSession.hpp"
#include "Nadrel/Presenters/NowPlayingPort.hpp"
#include "Nadrel/Presenters/PlaybackScrubber.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nadrel {

class LibraryViewModelBridge;
class NowPlayingLyricsListModel;
class NowPlayingQueueListModel;

/// The now-playing view as Qt Quick sees it: texts, delivery line, scrubber,
/// transport looks, the queue rows, the lyrics lines with their highlight
/// and the related albums, all decided by NowPlayingPresenter,
/// LyricsPresenter and PlayerBarPresenter over what the port reports. The
/// view's scrubber lives here. refresh() reads the port again; the owner
/// calls it when playback or the library changed. Main thread only.
class NowPlayingBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY changed)
    Q_PROPERTY(QString trackID READ trackID NOTIFY changed)
    Q_PROPERTY(QString titleText READ titleText NOTIFY changed)
    Q_PROPERTY(QString artistText READ artistText NOTIFY changed)
    Q_PROPERTY(QString albumText READ albumText NOTIFY changed)
    Q_PROPERTY(QString deliveryText READ deliveryText NOTIFY changed)
    /// The cover's slot: the album's server id and id ("" without an album).
    Q_PROPERTY(QString albumServerID READ albumServerID NOTIFY changed)
    Q_PROPERTY(QString albumID READ albumID NOTIFY changed)
    Q_PROPERTY(double position READ position NOTIFY changed)
    Q_PROPERTY(double upperBound READ upperBound NOTIFY changed)
    Q_PROPERTY(bool sliderEnabled READ sliderEnabled NOTIFY changed)
    Q_PROPERTY(bool isScrubbing READ isScrubbing NOTIFY changed)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(QString playPauseSymbol READ playPauseSymbol NOTIFY changed)
    Q_PROPERTY(QString playPauseHelp READ playPauseHelp NOTIFY changed)
    Q_PROPERTY(bool shuffleAccent READ shuffleAccent NOTIFY changed)
    Q_PROPERTY(QString shuffleHelp READ shuffleHelp NOTIFY changed)
    Q_PROPERTY(QString repeatSymbol READ repeatSymbol NOTIFY changed)
    Q_PROPERTY(bool repeatAccent READ repeatAccent NOTIFY changed)
    Q_PROPERTY(QString repeatHelp READ repeatHelp NOTIFY changed)
    /// [{"value": "queue"|"lyrics"|"related", "label"}], in the picker's order.
    Q_PROPERTY(QVariantList panels READ panels NOTIFY changed)
    /// The queue rows (NowPlayingQueueListModel).
    Q_PROPERTY(QObject* queue READ queue CONSTANT)
    Q_PROPERTY(bool clearAllEnabled READ clearAllEnabled NOTIFY changed)
    /// "nothingPlaying", "loading", "noLyrics" or "documents".
    Q_PROPERTY(QString lyricsContent READ lyricsContent NOTIFY changed)
    /// The shown lyrics lines (NowPlayingLyricsListModel).
    Q_PROPERTY(QObject* lyricsLines READ lyricsLines CONSTANT)
    /// [{albumID, serverID, title, artistName, coverArtID}], best first.
    Q_PROPERTY(QVariantList relatedAlbums READ relatedAlbums NOTIFY relatedAlbumsChanged)

public:
    NowPlayingBridge(NowPlayingPort& port, NadrelLocalizationState& localization, QObject* parent = nullptr);
    ~NowPlayingBridge() override;

    /// The view over the window's view model and its playback coordinator:
    /// it follows the view model's published lyrics, delivery, output and
    /// library by itself; playback positions arrive through refresh().
    static NowPlayingBridge* forViewModel(LibraryViewModelBridge& viewModel, NadrelLocalizationState& localization,
                                          QObject* parent = nullptr);

    bool hasTrack() const { return track_.has_value(); }
    QString trackID() const;
    QString titleText() const;
    QString artistText() const;
    QString albumText() const;
    QString deliveryText() const;
    QString albumServerID() const;
    QString albumID() const;
    double position() const;
    double upperBound() const;
    bool sliderEnabled() const;
    bool isScrubbing() const { return scrubber_.isScrubbing(); }
    QString elapsedText() const;
    QString totalText() const;
    QString playPauseSymbol() const;
    QString playPauseHelp() const;
    bool shuffleAccent() const;
    QString shuffleHelp() const;
    QString repeatSymbol() const;
    bool repeatAccent() const;
    QString repeatHelp() const;
    QVariantList panels() const;
    QObject* queue() const;
    bool clearAllEnabled() const;
    QString lyricsContent() const;
    QObject* lyricsLines() const;
    QVariantList relatedAlbums() const { return relatedAlbums_; }

    /// Reads the port again: follows the position unless the user drags,
    /// resets the scrubber on a new track, renews rows, lines and albums.
    Q_INVOKABLE void refresh();
    /// The library's albums changed: the queue's album titles are looked up
    /// again, then everything is read as by refresh().
    void albumsChanged();
    /// Clear All shows on the queue panel only.
    Q_INVOKABLE bool showsClearAll(const QString& panel) const;

    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void pressRepeat();
    Q_INVOKABLE void toggleShuffle();
    Q_INVOKABLE void selectQueue(int index);
    Q_INVOKABLE void clearQueue();
    /// The lyrics of the current track (nothing without one).
    Q_INVOKABLE void loadLyrics();
    /// A related album's cover, by the album's id; answers the request id
    /// that endRelatedArtwork takes (0 when nothing was asked).
    Q_INVOKABLE int requestRelatedArtwork(const QString& albumID);
    Q_INVOKABLE void endRelatedArtwork(int requestID);

    /// The slider: pressed, moved to a value, released (one seek with a track).
    Q_INVOKABLE void beginScrub();
    Q_INVOKABLE void scrubTo(double value);
    Q_INVOKABLE void endScrub();

signals:
    void changed();
    void relatedAlbumsChanged();

private:
    NowPlayingPort& port_;
    NadrelLocalizationState& localization_;
    NadrelLocalizationState::Subscription languageSubscription_;
    PlaybackScrubber scrubber_;
    std::optional<Track> track_;
    std::optional<Album> album_;
    PlaybackSession::Snapshot snapshot_;
    std::vector<Album> related_;
    // The queue's album titles, looked up again only when the queue's
    // tracks or the library's albums change (not on every position tick).
    std::vector<Track> titledTracks_;
    std::vector<std::string> albumTitles_;
    bool albumTitlesStale_ = true;
    QVariantList relatedAlbums_;
    int lyricsContent_ = 0;
    NowPlayingQueueListModel* queue_ = nullptr;        // a child of the bridge
    NowPlayingLyricsListModel* lyricsLines_ = nullptr;  // a child of the bridge
    /// The port forViewModel made, and how it stops observing.
    std::unique_ptr<NowPlayingPort> ownedPort_;
    std::function<void()> detach_;
};

}  // namespace nadrel

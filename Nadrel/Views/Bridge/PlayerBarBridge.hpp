#pragma once

#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Presenters/PlaybackFormatLogger.hpp"
#include "Nadrel/Presenters/PlaybackScrubber.hpp"
#include "Nadrel/Presenters/PlayerBarPort.hpp"
#include "Platform/Settings/Settings.hpp"

#include <QObject>
#include <QString>

#include <optional>
#include <string>

namespace nadrel {

/// The bottom player bar as Qt Quick sees it: every text, symbol and state
/// comes from PlayerBarPresenter over what the port reports; the bar's
/// scrubber lives here. The owner calls refresh() when playback changed.
/// All properties share one notification. Main thread only.
class PlayerBarBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY changed)
    Q_PROPERTY(QString titleText READ titleText NOTIFY changed)
    Q_PROPERTY(QString sourceLine READ sourceLine NOTIFY changed)
    /// The cover's slot: the current album's server and id at its pixel
    /// size; empty ids (the placeholder alone) without an album.
    Q_PROPERTY(QString coverServerId READ coverServerId NOTIFY changed)
    Q_PROPERTY(QString coverImageId READ coverImageId NOTIFY changed)
    Q_PROPERTY(int coverPixelSize READ coverPixelSize CONSTANT)
    Q_PROPERTY(bool hasOutputLine READ hasOutputLine NOTIFY changed)
    Q_PROPERTY(QString outputLine READ outputLine NOTIFY changed)
    Q_PROPERTY(bool outputLineEmphasised READ outputLineEmphasised NOTIFY changed)
    Q_PROPERTY(double position READ position NOTIFY changed)
    Q_PROPERTY(double upperBound READ upperBound NOTIFY changed)
    Q_PROPERTY(bool sliderEnabled READ sliderEnabled NOTIFY changed)
    Q_PROPERTY(bool isScrubbing READ isScrubbing NOTIFY changed)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(int queueCount READ queueCount NOTIFY changed)
    Q_PROPERTY(QString playPauseSymbol READ playPauseSymbol NOTIFY changed)
    /// "Pause" or "Play": the English source text the view translates.
    Q_PROPERTY(QString playPauseHelp READ playPauseHelp NOTIFY changed)
    Q_PROPERTY(bool shuffleAccent READ shuffleAccent NOTIFY changed)
    Q_PROPERTY(QString shuffleHelp READ shuffleHelp NOTIFY changed)
    Q_PROPERTY(QString repeatSymbol READ repeatSymbol NOTIFY changed)
    Q_PROPERTY(bool repeatAccent READ repeatAccent NOTIFY changed)
    Q_PROPERTY(QString repeatHelp READ repeatHelp NOTIFY changed)
    Q_PROPERTY(QString directOutputSymbol READ directOutputSymbol NOTIFY changed)
    Q_PROPERTY(bool directOutputAccent READ directOutputAccent NOTIFY changed)
    Q_PROPERTY(QString directOutputHelp READ directOutputHelp NOTIFY changed)

public:
    PlayerBarBridge(PlayerBarPort& port, Settings& settings, NadrelLocalizationState& localization,
                    QObject* parent = nullptr);
    ~PlayerBarBridge() override;

    bool hasTrack() const { return track_.has_value(); }
    QString titleText() const;
    QString sourceLine() const;
    QString coverServerId() const;
    QString coverImageId() const;
    static int coverPixelSize();
    bool hasOutputLine() const;
    QString outputLine() const;
    bool outputLineEmphasised() const;
    double position() const;
    double upperBound() const;
    bool sliderEnabled() const;
    bool isScrubbing() const { return scrubber_.isScrubbing(); }
    QString elapsedText() const;
    QString totalText() const;
    int queueCount() const;
    QString playPauseSymbol() const;
    QString playPauseHelp() const;
    bool shuffleAccent() const;
    QString shuffleHelp() const;
    QString repeatSymbol() const;
    bool repeatAccent() const;
    QString repeatHelp() const;
    QString directOutputSymbol() const;
    bool directOutputAccent() const;
    QString directOutputHelp() const;

    /// Playback changed: reads the port again, follows the position unless
    /// the user drags, resets the scrubber on a new track and writes the
    /// format line when the format display changed.
    Q_INVOKABLE void refresh();

    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void pressRepeat();
    Q_INVOKABLE void toggleShuffle();
    Q_INVOKABLE void toggleDirectOutput();

    /// The slider: pressed, moved to a value, released (one seek).
    Q_INVOKABLE void beginScrub();
    Q_INVOKABLE void scrubTo(double value);
    Q_INVOKABLE void endScrub();

signals:
    void changed();

private:
    PlayerBarPort& port_;
    Settings& settings_;
    NadrelLocalizationState& localization_;
    NadrelLocalizationState::Subscription languageSubscription_;
    PlaybackScrubber scrubber_;
    PlaybackFormatLogger formatLogger_;
    std::optional<Track> track_;
    PlaybackSession::Snapshot snapshot_;
};

}  // namespace nadrel

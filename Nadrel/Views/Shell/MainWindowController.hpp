#pragma once

#include "Nadrel/Presenters/MainWindowPresenter.hpp"
#include "Nadrel/Presenters/NowPlayingPresenter.hpp"
#include "Platform/Settings/Settings.hpp"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <memory>

namespace nadrel {

class PlaybackKeyboardShortcuts;

/// The main window's own state and the bridge from its observed values to
/// the window presenter: the search text, the selected tab and the selected
/// album come in (set from the view model's published values), the page to
/// show and the window state go out. Changes are reported only after the window first
/// appeared, so initial values never start a reaction. The space bar
/// toggles playback for as long as the controller lives. Main thread only.
class MainWindowController final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program makes the window's controller.")
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(QString selectedAlbumId READ selectedAlbumId WRITE setSelectedAlbumId NOTIFY selectedAlbumIdChanged)
    Q_PROPERTY(QString page READ page NOTIFY pageChanged)
    Q_PROPERTY(bool isShowingNowPlaying MEMBER isShowingNowPlaying_ NOTIFY windowStateChanged)
    Q_PROPERTY(QString nowPlayingPanel MEMBER nowPlayingPanel_ NOTIFY windowStateChanged)
    Q_PROPERTY(bool isShowingSettings MEMBER isShowingSettings_ NOTIFY windowStateChanged)
    Q_PROPERTY(bool isShowingConnection MEMBER isShowingConnection_ NOTIFY windowStateChanged)
    Q_PROPERTY(bool isShowingRecentAdditions MEMBER isShowingRecentAdditions_ NOTIFY windowStateChanged)
    Q_PROPERTY(bool isSearchFocused READ isSearchFocused WRITE setSearchFocused NOTIFY searchFocusChanged)
    Q_PROPERTY(bool started READ started NOTIFY startedChanged)

public:
    MainWindowController(MainWindowModelPort& model, MainWindowPresenter::Services services,
                         QObject* parent = nullptr);
    ~MainWindowController() override;

    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    int selectedTab() const { return static_cast<int>(selectedTab_); }
    void setSelectedTab(int tab);
    QString selectedAlbumId() const { return selectedAlbumId_; }
    void setSelectedAlbumId(const QString& id);
    QString page() const { return page_; }
    bool isSearchFocused() const { return isSearchFocused_; }
    void setSearchFocused(bool focused);
    bool started() const { return presenter_.hasStarted(); }

    /// The user typed in the search field or chose a tab: the request goes
    /// to the view model, whose published value comes back through the
    /// setters above.
    Q_INVOKABLE void requestSearchText(const QString& text);
    Q_INVOKABLE void requestTab(int tab);

    /// The window's content appeared (the window calls it after its first
    /// frame); the work runs from the event loop, after the frame.
    Q_INVOKABLE void windowAppeared();
    /// The application became active; the program connects the platform's
    /// notice, tests call it directly.
    Q_INVOKABLE void applicationBecameActive();
    /// The view model published a new presentation.
    Q_INVOKABLE void presentationChanged();
    Q_INVOKABLE void togglePlayPause();
    /// The player bar's track button and its queue button: both do nothing
    /// without a current track.
    Q_INVOKABLE void showNowPlaying(bool hasCurrentTrack);
    Q_INVOKABLE void showQueue(bool hasCurrentTrack);

    MainWindowPresenter& presenter() { return presenter_; }

signals:
    void searchTextChanged();
    void selectedTabChanged();
    void selectedAlbumIdChanged();
    void pageChanged();
    void windowStateChanged();
    void searchFocusChanged();
    void startedChanged();

private:
    void showNowPlayingLayer(const NowPlayingPresenter::Layer& layer);
    void appear();
    void route();

    MainWindowModelPort& model_;
    MainWindowPresenter presenter_;
    QString searchText_;
    LibraryTab selectedTab_ = LibraryTab::home;
    QString selectedAlbumId_;
    QString page_;
    bool isShowingNowPlaying_ = false;
    QString nowPlayingPanel_ = QStringLiteral("queue");
    bool isShowingSettings_ = false;
    bool isShowingConnection_ = false;
    bool isShowingRecentAdditions_ = false;
    bool isSearchFocused_ = false;
    Settings::Subscription languageSubscription_;
    std::unique_ptr<PlaybackKeyboardShortcuts> shortcuts_;
};

}  // namespace nadrel

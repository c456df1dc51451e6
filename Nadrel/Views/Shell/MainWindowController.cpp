/*
 * Holds the window's observable state and turns changes of it into presenter calls and a page
 * name. User input goes to the model first and comes back through the setters, which store the
 * value, signal it, tell the presenter once it has started, and then recompute the page. Language
 * changes and application activation arrive from outside and are handed to the presenter, while
 * the now-playing layer is worked out by static presenter functions from the fields kept here.
 */
#include "Nadrel/Views/Shell/MainWindowController.hpp"

#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Views/Bridge/PlaybackKeyboardShortcuts.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>

namespace nadrel {

MainWindowController::MainWindowController(MainWindowModelPort& model, MainWindowPresenter::Services services,
                                           QObject* parent)
    : QObject(parent), model_(model), presenter_(model, std::move(services)) {
    // Gives page_ its first value from the empty search text and the home tab, before anything can
    // connect to pageChanged.
    route();
    shortcuts_ = std::make_unique<PlaybackKeyboardShortcuts>([this] { model_.togglePlayPause(); });
    // The queued call below may run after the controller is gone, so it holds a QPointer and
    // checks it instead of capturing this.
    QPointer<MainWindowController> self(this);
    languageSubscription_ =
        defaultSettings().observe(NadrelLocalizationState::kPreferenceKey, [self](const std::string&) {
            if (QCoreApplication::instance() == nullptr) return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    // The setting is read again here, so after two quick changes both queued calls
                    // see the latest value.
                    if (self)
                        self->presenter_.languagePreferenceChanged(
                            defaultSettings().stringValue(NadrelLocalizationState::kPreferenceKey));
                },
                Qt::QueuedConnection);
        });
    // The cast yields null without a GUI application, and then no activation notice is connected.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive && presenter_.hasStarted()) applicationBecameActive();
        });
    }
}

MainWindowController::~MainWindowController() = default;

void MainWindowController::setSearchText(const QString& text) {
    // Stops the round trip: typing "ab" reaches the model, is published, and sets "ab" here once;
    // a repeated push of "ab" returns at once.
    if (text == searchText_) return;
    searchText_ = text;
    emit searchTextChanged();
    if (presenter_.hasStarted()) presenter_.searchTextChanged();
    route();
}

void MainWindowController::setSelectedTab(int tab) {
    // The tab arrives as a plain int, so the range is checked before the cast to the enum; values
    // outside it are ignored.
    if (tab < 0 || tab > static_cast<int>(LibraryTab::favorites) || tab == selectedTab()) return;
    selectedTab_ = static_cast<LibraryTab>(tab);
    emit selectedTabChanged();
    if (presenter_.hasStarted()) presenter_.selectedTabChanged(selectedTab_);
    route();
}

void MainWindowController::setSelectedAlbumId(const QString& id) {
    // No route() follows, because the page depends on the search text and the tab alone.
    if (id == selectedAlbumId_) return;
    selectedAlbumId_ = id;
    emit selectedAlbumIdChanged();
}

void MainWindowController::requestSearchText(const QString& text) { model_.setSearchText(text.toStdString()); }

void MainWindowController::requestTab(int tab) {
    if (tab < 0 || tab > static_cast<int>(LibraryTab::favorites)) return;
    model_.selectTab(static_cast<LibraryTab>(tab));
}

void MainWindowController::setSearchFocused(bool focused) {
    if (focused == isSearchFocused_) return;
    isSearchFocused_ = focused;
    emit searchFocusChanged();
}

void MainWindowController::windowAppeared() {
    QMetaObject::invokeMethod(this, &MainWindowController::appear, Qt::QueuedConnection);
}

void MainWindowController::appear() {
    // Read before the presenter call, which may change it, so startedChanged goes out for the
    // first appearance and not for later ones.
    const bool first = !presenter_.hasStarted();
    presenter_.windowAppeared();
    if (first) emit startedChanged();
}

void MainWindowController::applicationBecameActive() {
    // The presenter decides from the current focus and text whether the field keeps focus; its
    // answer becomes the new state.
    setSearchFocused(presenter_.applicationBecameActive(isSearchFocused_, searchText_.toStdString()));
}

void MainWindowController::presentationChanged() { presenter_.presentationChanged(); }

void MainWindowController::togglePlayPause() { model_.togglePlayPause(); }

namespace {

NowPlayingPresenter::Panel panelNamed(const QString& name) {
    for (const auto panel : {NowPlayingPresenter::Panel::queue, NowPlayingPresenter::Panel::lyrics,
                             NowPlayingPresenter::Panel::related}) {
        if (name.toStdString() == NowPlayingPresenter::panelRawValue(panel)) return panel;
    }
    // nowPlayingPanel is writable as a property, so an unknown name is possible and counts as the
    // queue.
    return NowPlayingPresenter::Panel::queue;
}

}  // namespace

void MainWindowController::showNowPlayingLayer(const NowPlayingPresenter::Layer& layer) {
    const auto panel = NowPlayingPresenter::panelRawValue(layer.panel);
    // Built from pointer and length, so the raw value need not end in a null character.
    const auto panelText = QString::fromLatin1(panel.data(), static_cast<qsizetype>(panel.size()));
    if (layer.isShowing == isShowingNowPlaying_ && panelText == nowPlayingPanel_) return;
    // Both fields are set before the one signal, so listeners do not see a new panel with the old
    // visibility.
    isShowingNowPlaying_ = layer.isShowing;
    nowPlayingPanel_ = panelText;
    emit windowStateChanged();
}

void MainWindowController::showNowPlaying(bool hasCurrentTrack) {
    showNowPlayingLayer(NowPlayingPresenter::afterNowPlayingButton(
        hasCurrentTrack, {isShowingNowPlaying_, panelNamed(nowPlayingPanel_)}));
}

void MainWindowController::showQueue(bool hasCurrentTrack) {
    showNowPlayingLayer(
        NowPlayingPresenter::afterQueueButton(hasCurrentTrack, {isShowingNowPlaying_, panelNamed(nowPlayingPanel_)}));
}

void MainWindowController::route() {
    const auto name = pageViewName(presenter_.route(searchText_.toStdString(), selectedTab_));
    const auto text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    if (text == page_) return;
    page_ = text;
    emit pageChanged();
}

}  // namespace nadrel

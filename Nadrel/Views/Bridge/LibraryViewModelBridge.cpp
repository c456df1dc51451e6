/*
 * Exposes the shared LibraryViewModel to Qt Quick. Reads go to the view model and are converted to
 * Qt types; calls from the views are checked, converted and passed on to it. Changes come back
 * through one observer, which refreshes the list models and then emits the signal named after the
 * changed field, plus signals for values derived from several fields. Page and detail models are
 * created on first use and belong to the bridge.
 */
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

#include "Nadrel/Views/Bridge/ArtistsPageBridge.hpp"

#include <QByteArray>
#include <QMetaObject>

namespace nadrel {

// The parameter is moved into viewModel_, so the body has to use the member. The models get the
// current presentation here because the observer reports only later changes.
LibraryViewModelBridge::LibraryViewModelBridge(std::shared_ptr<LibraryViewModel> viewModel, QObject* parent)
    : QObject(parent),
      viewModel_(std::move(viewModel)),
      albums_(new LibraryAlbumListModel(this)),
      artists_(new LibraryArtistListModel(this)) {
    albums_->setSnapshot(viewModel_->presentation());
    artists_->setSnapshot(viewModel_->presentation());
    const QMetaObject* meta = metaObject();
    for (int i = 0; i < LibraryViewModel::kFieldCount; ++i) {
        const auto name = LibraryViewModel::fieldName(static_cast<LibraryViewModel::Field>(i));
        // Fields are matched to signals by name: a field called searchText looks for
        // searchTextChanged(). A field without such a signal leaves its entry invalid, and
        // fieldChanged() skips it. Renaming a field or a signal therefore breaks the notification
        // without a build error.
        const QByteArray signature = QByteArray(name.data(), static_cast<qsizetype>(name.size())) + "Changed()";
        const int index = meta->indexOfSignal(signature.constData());
        if (index >= 0) notifiers_[static_cast<std::size_t>(i)] = meta->method(index);
    }
    // Registered last, when the models and the notifier table are ready for a change. The callback
    // holds a plain pointer to the bridge, which is why the destructor removes it.
    observerID_ = viewModel_->addObserver([this](LibraryViewModel::Field field) { fieldChanged(field); });
}

LibraryViewModelBridge::~LibraryViewModelBridge() { viewModel_->removeObserver(observerID_); }

// The list models are replaced before any signal goes out, so a handler that reads them finds the
// new presentation. A presentation change then emits its own signal if there is one, followed by
// pageStateChanged() and homeChanged(); a change of favoriteAlbumIDs leads to homeChanged() but
// not pageStateChanged().
void LibraryViewModelBridge::fieldChanged(LibraryViewModel::Field field) {
    if (field == LibraryViewModel::Field::presentation) {
        albums_->setSnapshot(viewModel_->presentation());
        artists_->setSnapshot(viewModel_->presentation());
    }
    const auto& notifier = notifiers_[static_cast<std::size_t>(field)];
    // A direct connection runs the signal's emission at once in this thread, which keeps it ahead
    // of the derived signals below.
    if (notifier.isValid()) notifier.invoke(this, Qt::DirectConnection);
    if (field == LibraryViewModel::Field::availability || field == LibraryViewModel::Field::presentation) {
        emit pageStateChanged();
    }
    if (field == LibraryViewModel::Field::presentation || field == LibraryViewModel::Field::favoriteAlbumIDs) {
        emit homeChanged();
    }
}

// --- Library, sync and server state ------------------------------------------

QString LibraryViewModelBridge::availability() const {
    const auto name = caseName(viewModel_->availability().kind);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// The flag counts only while the library is showing; in other states the answer is false whatever
// the flag holds.
bool LibraryViewModelBridge::isLocalOnly() const {
    return viewModel_->availability().isShowingLibrary() && viewModel_->availability().isLocalOnly;
}

QObject* LibraryViewModelBridge::albums() const { return albums_; }

QObject* LibraryViewModelBridge::artists() const { return artists_; }

// Made on the first request and kept as a child of the bridge, so later calls return the same
// object.
QObject* LibraryViewModelBridge::artistsPage() {
    if (!artistsPage_) artistsPage_ = new ArtistsPageBridge(viewModel_, this);
    return artistsPage_;
}

// 0 stands for no presentation yet.
qint64 LibraryViewModelBridge::catalogRevision() const {
    return viewModel_->presentation() ? viewModel_->presentation()->catalogRevision() : 0;
}

QString LibraryViewModelBridge::syncState() const { return toQString(viewModel_->syncState()); }

// The map is empty while no progress is known, so views should test for a key before using it.
QVariantMap LibraryViewModelBridge::syncProgress() const {
    QVariantMap map;
    if (const auto& progress = viewModel_->syncProgress()) {
        map.insert("stagedAlbumCount", QVariant::fromValue<qlonglong>(progress->stagedAlbumCount));
        map.insert("currentOffset", QVariant::fromValue<qlonglong>(progress->currentOffset));
    }
    return map;
}

// An empty map means no error. The recoverySuggestion key is left out when the error has none,
// while the other three are present for any error.
QVariantMap LibraryViewModelBridge::errorMessage() const {
    QVariantMap map;
    if (const auto& error = viewModel_->errorMessage()) {
        map.insert("title", toQString(error->title));
        map.insert("message", toQString(error->message));
        if (error->recoverySuggestion) map.insert("recoverySuggestion", toQString(*error->recoverySuggestion));
        map.insert("diagnosticCode", toQString(error->diagnosticCode));
    }
    return map;
}

bool LibraryViewModelBridge::hasError() const { return viewModel_->errorMessage().has_value(); }

qint64 LibraryViewModelBridge::artworkGeneration() const { return viewModel_->artworkGeneration(); }

// Both the capabilities and the version inside them may be missing; either case gives an empty
// string.
QString LibraryViewModelBridge::serverVersion() const {
    const auto& capabilities = viewModel_->serverCapabilities();
    return capabilities && capabilities->serverVersion ? toQString(*capabilities->serverVersion) : QString();
}

QString LibraryViewModelBridge::capabilityDescription() const {
    const auto& registry = viewModel_->capabilityRegistry();
    return registry ? toQString(registry->logDescription()) : QString();
}

// The "kind" key tells which others to expect: exclusivePCM brings the device name, sample rate
// and bitPerfect, unavailable brings a reason, and standard comes alone.
QVariantMap LibraryViewModelBridge::outputStatus() const {
    const auto& status = viewModel_->outputStatus();
    QVariantMap map;
    if (const auto* exclusive = status.exclusive()) {
        map.insert("kind", "exclusivePCM");
        map.insert("deviceName", toQString(exclusive->deviceName));
        map.insert("sampleRate", exclusive->sampleRate);
        map.insert("bitPerfect", exclusive->bitPerfect);
    } else if (const auto* unavailable = status.unavailableReason()) {
        map.insert("kind", "unavailable");
        map.insert("reason", toQString(unavailable->reason));
    } else {
        map.insert("kind", "standard");
    }
    return map;
}

// Unknown values are left out rather than sent as 0 or empty text. For a known path lossyTranscode
// is the one key sure to be there.
QVariantMap LibraryViewModelBridge::signalPath() const {
    QVariantMap map;
    if (const auto& path = viewModel_->signalPath()) {
        if (path->deviceName) map.insert("deviceName", toQString(*path->deviceName));
        if (path->sourceSampleRate) map.insert("sourceSampleRate", *path->sourceSampleRate);
        if (path->outputSampleRate) map.insert("outputSampleRate", *path->outputSampleRate);
        map.insert("lossyTranscode", path->lossyTranscode);
    }
    return map;
}

qint64 LibraryViewModelBridge::offlineStorageLimitBytes() const { return viewModel_->offlineStorageLimitBytes(); }

// hasContent is a parameter so that a page can judge by its own content. The library's
// showingLibrary and empty kinds both count as ready here, which leaves the choice between content
// and emptyLibrary to the presenter and hasContent.
QString libraryPageStateText(const LibraryViewModel& viewModel, bool hasContent) {
    using Presenter = LibraryPageStatePresenter;
    auto availability = Presenter::Availability::ready;
    switch (viewModel.availability().kind) {
        case LibraryAvailability::Kind::loading: availability = Presenter::Availability::loading; break;
        case LibraryAvailability::Kind::connectionFailed:
            availability = Presenter::Availability::connectionFailed;
            break;
        case LibraryAvailability::Kind::showingLibrary:
        case LibraryAvailability::Kind::empty: break;
    }
    switch (Presenter::state(availability, viewModel.activeServer().has_value(), hasContent)) {
        case Presenter::State::loadingPlaceholder: return QStringLiteral("loadingPlaceholder");
        case Presenter::State::notConnected: return QStringLiteral("notConnected");
        case Presenter::State::offline: return QStringLiteral("offline");
        case Presenter::State::emptyLibrary: return QStringLiteral("emptyLibrary");
        case Presenter::State::content: break;
    }
    return QStringLiteral("content");
}

QString LibraryViewModelBridge::pageState() const {
    const auto& presentation = viewModel_->presentation();
    // Only albums count as content: a presentation with artists but no albums is passed on as
    // having none, just like a missing one.
    return libraryPageStateText(*viewModel_, presentation && !presentation->albums().empty());
}

void LibraryViewModelBridge::bootstrap() { viewModel_->bootstrap(); }

// Only these two words start a refresh; other text is ignored. A new trigger needs its own line
// here.
void LibraryViewModelBridge::refresh(const QString& trigger) {
    if (trigger == "homeAppear") viewModel_->refresh(LibraryRefreshTrigger::homeAppear);
    if (trigger == "activation") viewModel_->refresh(LibraryRefreshTrigger::activation);
}

void LibraryViewModelBridge::manualRefresh() { viewModel_->manualRefresh(); }

void LibraryViewModelBridge::disconnectServer() { viewModel_->disconnect(); }

void LibraryViewModelBridge::dismissError() { viewModel_->dismissError(); }

namespace {

// A profile without a bitrate gives a map without that key, which profileFrom() reads back as no
// bitrate.
QVariantMap profileMap(const sorvan::SVStreamProfile& profile) {
    QVariantMap map;
    const auto format = rawValue(profile.format);
    map.insert("format", QString::fromLatin1(format.data(), static_cast<qsizetype>(format.size())));
    if (profile.bitrateKbps) map.insert("bitrateKbps", QVariant::fromValue<qlonglong>(*profile.bitrateKbps));
    return map;
}

// Falls back to the current profile as a whole when the value is no map or the format is unknown,
// so a bitrate is not paired with a format it was not sent with. With a known format, a bitrate of
// 320 is taken over, while 0, -1 or text that is no number leaves the new profile without one; the
// old bitrate is not carried over.
sorvan::SVStreamProfile profileFrom(const QVariant& value, const sorvan::SVStreamProfile& current) {
    if (!value.canConvert<QVariantMap>()) return current;
    const auto map = value.toMap();
    const auto formatText = map.value("format").toString().toStdString();
    const auto format = fromRawValue<sorvan::SVStreamingFormat>(formatText);
    if (!format) return current;
    sorvan::SVStreamProfile profile;
    profile.format = *format;
    if (map.contains("bitrateKbps")) {
        bool ok = false;
        const auto kbps = map.value("bitrateKbps").toLongLong(&ok);
        if (ok && kbps > 0) profile.bitrateKbps = kbps;
    }
    return profile;
}

}  // namespace

QVariantMap LibraryViewModelBridge::streamingPolicy() const {
    const auto& policy = viewModel_->streamingPolicy();
    QVariantMap map;
    map.insert("wifi", profileMap(policy.wifi));
    map.insert("cellular", profileMap(policy.cellular));
    map.insert("webDefault", profileMap(policy.webDefault));
    return map;
}

void LibraryViewModelBridge::setStreamingPolicy(const QVariantMap& policy) {
    // Starting from a copy of the current policy lets the views send part of it: a map with only
    // "wifi" leaves cellular and webDefault as they were. The three profiles reach the view model
    // in one call.
    auto next = viewModel_->streamingPolicy();
    next.wifi = profileFrom(policy.value("wifi"), next.wifi);
    next.cellular = profileFrom(policy.value("cellular"), next.cellular);
    next.webDefault = profileFrom(policy.value("webDefault"), next.webDefault);
    viewModel_->setStreamingPolicy(next);
}

namespace {

// The content of an exception_ptr can be reached only by rethrowing it. The pointer must not be
// null, which both callers check first. Standard exceptions give their own text; other types are
// classified into a user-facing message.
std::string connectFailureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return NadrelUserFacingError(NadrelUserFacingError::classify(error)).message;
    }
}

}  // namespace

// Builds the form for the sheet or the inline page. The actions hold the view model weakly, so an
// open form does not keep it alive, and a request after its end does nothing. The new form is
// handed to the caller, and the bridge keeps no pointer to it.
ConnectionFormBridge* LibraryViewModelBridge::makeConnectionForm(bool inSheet) {
    ConnectionFormBridge::Actions actions;
    std::weak_ptr<LibraryViewModel> weakModel = viewModel_;
    actions.connect = [weakModel](ConnectionFormBridge::Request request, ConnectionFormBridge::Finished finished) {
        auto model = weakModel.lock();
        if (!model) return;
        // The braces fill the argument by position, so the order of base URL, public base URL,
        // username, password and headers must match its declaration.
        model->connect({std::move(request.baseURL), std::move(request.publicBaseURL), std::move(request.username),
                        std::move(request.password), std::move(request.headers)},
                       [finished = std::move(finished)](std::exception_ptr error) {
                           // An empty result tells the form that the connection succeeded; a text
                           // is the failure to show.
                           if (error) {
                               finished(connectFailureText(error));
                           } else {
                               finished(std::nullopt);
                           }
                       });
    };
    if (inSheet) {
        actions.loadHeaders = [weakModel](ConnectionFormBridge::HeadersLoaded loaded) {
            auto model = weakModel.lock();
            if (!model) return;
            // The form gets either the headers or an error text, not both, so a failed load can be
            // told from a server without saved headers.
            model->loadSavedHeaders([loaded = std::move(loaded)](std::optional<CustomHTTPHeaders::Values> headers,
                                                                 std::exception_ptr error) {
                if (error) {
                    loaded(std::nullopt, connectFailureText(error));
                } else {
                    loaded(std::move(headers), std::nullopt);
                }
            });
        };
    } else {
        // The inline form always starts with no headers.
        actions.loadHeaders = [](ConnectionFormBridge::HeadersLoaded loaded) {
            loaded(ConnectionFormPresenter::HeaderValues{}, std::nullopt);
        };
    }
    // Only the sheet is given the active server; the inline form starts without one.
    return new ConnectionFormBridge(std::move(actions), inSheet ? viewModel_->activeServer() : std::nullopt,
                                    inSheet);
}

}  // namespace nadrel

// --- Search and navigation, album detail, playback actions and hooks --------

namespace nadrel {

namespace {

const char* deliveryKindWord(DeliveryKind kind) {
    switch (kind) {
    case DeliveryKind::direct:
        return "direct";
    case DeliveryKind::transcoded:
        return "transcoded";
    case DeliveryKind::offline:
        return "offline";
    }
    return "";
}

std::string fromQString(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

QString LibraryViewModelBridge::searchText() const { return toQString(viewModel_->searchText()); }

// Unchanged text returns early, so a field bound both ways does not start the same search again.
// The text is stored before searchTextChanged() is called, so whatever that call does finds the
// new value.
void LibraryViewModelBridge::setSearchText(const QString& text) {
    const std::string value = fromQString(text);
    if (value == viewModel_->searchText()) return;
    viewModel_->setSearchText(value);
    viewModel_->searchTextChanged();
}

// The model is built on first read, which is why this const getter needs the const_cast: the
// bridge must become its non-const parent. Later reads return the same pointer.
SearchResultsListModel* LibraryViewModelBridge::searchResults() const {
    if (!searchResultsModel_)
        searchResultsModel_ = new SearchResultsListModel(viewModel_, const_cast<LibraryViewModelBridge*>(this));
    return searchResultsModel_;
}

int LibraryViewModelBridge::selectedTab() const { return static_cast<int>(viewModel_->selectedTab()); }

// The number is a position in allCases(), while selectedTab() returns the enum's value. The two
// agree only as long as the tabs are numbered from 0 in that order. With 4 tabs, 0 to 3 are
// accepted and -1 or 4 is ignored.
void LibraryViewModelBridge::selectTab(int tab) {
    const auto tabs = allCases<LibraryTab>();
    if (tab < 0 || static_cast<std::size_t>(tab) >= tabs.size()) return;
    viewModel_->selectTab(tabs[static_cast<std::size_t>(tab)]);
}

// An empty map means that no album is selected.
QVariantMap LibraryViewModelBridge::selectedAlbum() const {
    const auto& album = viewModel_->selectedAlbum();
    if (!album) return {};
    return {{"id", toQString(album->id)},
            {"serverID", toQString(album->serverID)},
            {"title", toQString(album->title)},
            {"artistName", toQString(album->artistName)}};
}

DetailTracksListModel* LibraryViewModelBridge::detailTracks() const {
    if (!detailTracksModel_)
        detailTracksModel_ = new DetailTracksListModel(viewModel_, const_cast<LibraryViewModelBridge*>(this));
    return detailTracksModel_;
}

bool LibraryViewModelBridge::isLoadingDetail() const { return viewModel_->isLoadingDetail(); }

QString LibraryViewModelBridge::nowPlayingText() const { return toQString(viewModel_->nowPlayingText()); }

bool LibraryViewModelBridge::cellularPlaybackBlocked() const { return viewModel_->cellularPlaybackBlocked(); }

// An empty string means that no delivery kind is known, so views can hide the label.
QString LibraryViewModelBridge::playbackDeliveryKind() const {
    const auto& kind = viewModel_->playbackDeliveryKind();
    return kind ? QString::fromLatin1(deliveryKindWord(*kind)) : QString();
}

QString LibraryViewModelBridge::playbackRoute() const {
    const auto& route = viewModel_->playbackRoute();
    if (!route) return {};
    return *route == NavidromeRoute::public_ ? QStringLiteral("public") : QStringLiteral("lan");
}

void LibraryViewModelBridge::loadMoreSearchResults() {
    // The load may end after the bridge is destroyed. The callback therefore holds a weak
    // reference to alive_ and emits nothing once it has expired.
    viewModel_->loadMoreSearchResults([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) emit searchPageLoadEnded();
    });
}

void LibraryViewModelBridge::tabPresentationReady() { viewModel_->tabPresentationReady(); }

// Finds the full album for the two identifiers, as the views pass only text. Both must match,
// because two servers can use the same album id. An album found nowhere leaves the selection
// unchanged.
void LibraryViewModelBridge::selectAlbum(const QString& albumID, const QString& serverID) {
    const std::string id = fromQString(albumID);
    const std::string server = fromQString(serverID);
    auto matches = [&](const Album& album) { return album.id == id && album.serverID == server; };
    const Album* found = nullptr;
    if (const auto& presentation = viewModel_->presentation())
        for (const auto& album : presentation->albums())
            if (matches(album)) {
                found = &album;
                break;
            }
    // The sources are tried in order: the presentation, then the search results, then the offline
    // albums. A later one is searched only if the earlier ones had no match, so the library's copy
    // of an album wins over the others.
    if (!found)
        for (const auto& album : viewModel_->searchResults().albums)
            if (matches(album)) {
                found = &album;
                break;
            }
    if (!found)
        for (const auto& album : viewModel_->offlineAlbums())
            if (matches(album)) {
                found = &album;
                break;
            }
    if (found) viewModel_->selectAlbum(*found);
}

void LibraryViewModelBridge::playSelectedAlbum() {
    // The selection is copied, so the album passed on stays the same even if the call changes the
    // selection.
    if (const auto album = viewModel_->selectedAlbum()) viewModel_->playSelectedAlbum(*album);
}

// The id is looked up among the selected album's detail tracks, so a track from another album or
// an id not in that list plays nothing. The first match ends the search, and the album goes along
// with the track.
void LibraryViewModelBridge::playTrack(const QString& trackID) {
    const auto album = viewModel_->selectedAlbum();
    if (!album) return;
    const std::string id = fromQString(trackID);
    for (const auto& track : viewModel_->detailTracksFor(*album))
        if (track.id == id) return viewModel_->playAlbum(track, *album);
}

void LibraryViewModelBridge::addSelectedAlbumToQueue() {
    // Adds the detail tracks held for the album at this moment; without a selected album nothing
    // is queued.
    if (const auto album = viewModel_->selectedAlbum()) viewModel_->addToQueue(viewModel_->detailTracksFor(*album));
}

void LibraryViewModelBridge::togglePlayPause() { viewModel_->togglePlayPause(); }

void LibraryViewModelBridge::allowMobileData() { viewModel_->allowMobileData(); }

}  // namespace nadrel

/*
 * Connects the artists page to the shared view model in both directions. Changes arrive through
 * one observer, which rebuilds the cached albums and related artists and then emits the matching
 * signals, while the other getters read the view model at the time of the call. Selecting,
 * promoting artwork and the selection rule go through ArtistsPagePresenter, which writes back
 * through Port. A selection made here therefore returns as a field change, and that change is what
 * updates the page.
 */
#include "Nadrel/Views/Bridge/ArtistsPageBridge.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Presenters/ArtistsPagePort.hpp"
#include "Nadrel/Presenters/ArtistsPagePresenter.hpp"
#include "Nadrel/ViewModel/LibraryViewModel.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

namespace nadrel {
namespace {

QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Keeps the snapshot's order, so a mere reordering of the same artists also counts as a changed
// list. No snapshot gives an empty list.
std::vector<std::string> artistIDsOf(const std::optional<LibraryPresentationSnapshot>& snapshot) {
    std::vector<std::string> ids;
    if (!snapshot) return ids;
    ids.reserve(snapshot->artists().size());
    for (const auto& artist : snapshot->artists()) ids.push_back(artist.id);
    return ids;
}

// The static empty vector gives the returned reference something lasting to refer to while there
// is no snapshot.
const std::vector<Artist>& publishedArtists(const LibraryViewModel& viewModel) {
    static const std::vector<Artist> none;
    return viewModel.presentation() ? viewModel.presentation()->artists() : none;
}

}  // namespace

/// The page's writes, straight to the view model.
class ArtistsPageBridge::Port final : public ArtistsPagePort {
public:
    explicit Port(LibraryViewModel& viewModel) : viewModel_(viewModel) {}

    std::optional<Artist> selectedArtist() const override { return viewModel_.selectedArtist(); }
    void setSearchText(const std::string& text) override {
        // Setting the text and announcing it belong together; unchanged text skips both, so no
        // search is announced for it.
        if (text == viewModel_.searchText()) return;
        viewModel_.setSearchText(text);
        viewModel_.searchTextChanged();
    }
    void setSelectedTab(LibraryTab tab) override { viewModel_.setSelectedTab(tab); }
    void setSelectedArtist(std::optional<Artist> artist) override { viewModel_.setSelectedArtist(std::move(artist)); }
    void artistDetailAppeared(const Artist& artist, ArtworkLane lane) override {
        // Nobody waits for this request: a quick second selection starts
        // its own, and the detail's keyed task asks again as it shows.
        viewModel_.artistDetailAppeared(artist, lane);
    }
    void recordLaneHint(ArtworkLane lane, const std::string& key) override { viewModel_.recordLaneHint(lane, key); }

private:
    LibraryViewModel& viewModel_;
};

// Port keeps a reference to the view model, so viewModel_ has to be initialised before port_, and
// the header's member order ensures that. artistIDs_ starts with the identifiers already
// published, so a first notification carrying the same ones emits no artistIdentifiersChanged.
ArtistsPageBridge::ArtistsPageBridge(std::shared_ptr<LibraryViewModel> viewModel, QObject* parent)
    : QObject(parent),
      viewModel_(std::move(viewModel)),
      port_(std::make_unique<Port>(*viewModel_)),
      albums_(new AlbumSubsetListModel(this)),
      artistIDs_(artistIDsOf(viewModel_->presentation())) {
    // The observer hears only of later changes, so an artist already selected is loaded here.
    refreshDetail();
    observerID_ = viewModel_->addObserver(
        [this](LibraryViewModel::Field field) { fieldChanged(static_cast<int>(field)); });
}

// The observer captures `this`, and the shared view model may outlive the page, so it has to be
// removed here.
ArtistsPageBridge::~ArtistsPageBridge() { viewModel_->removeObserver(observerID_); }

QString ArtistsPageBridge::pageState() const {
    return libraryPageStateText(*viewModel_, ArtistsPagePresenter::hasContent(viewModel_->presentation()));
}

bool ArtistsPageBridge::hasSelection() const { return viewModel_->selectedArtist().has_value(); }

// Takes the field as an int because the header only forward-declares LibraryViewModel and cannot
// name its nested enum.
void ArtistsPageBridge::fieldChanged(int field) {
    using Field = LibraryViewModel::Field;
    switch (static_cast<Field>(field)) {
    case Field::availability:
        emit pageStateChanged();
        break;
    case Field::presentation: {
        emit pageStateChanged();
        // The cached lists are rebuilt before selectionChanged, because QML reads relatedArtists
        // again on that signal.
        refreshDetail();
        emit selectionChanged();
        auto ids = artistIDsOf(viewModel_->presentation());
        // From a, b to a, b nothing is emitted; from a, b to b, a or to a, b, c the signal goes
        // out and the page runs ensureSelection again.
        if (ids != artistIDs_) {
            artistIDs_ = std::move(ids);
            emit artistIdentifiersChanged();
        }
        break;
    }
    case Field::selectedArtist:
        refreshDetail();
        emit selectionChanged();
        // The favourite state belongs to the selected artist, so it can change with the selection
        // even when the set of favourites does not.
        emit favoriteChanged();
        break;
    case Field::favoriteArtistIDs:
        emit favoriteChanged();
        break;
    default:
        break;
    }
}

void ArtistsPageBridge::refreshDetail() {
    const auto& selected = viewModel_->selectedArtist();
    const auto& snapshot = viewModel_->presentation();
    // Without a selection the list is emptied, so the previous artist's albums do not linger.
    albums_->setAlbums(selected ? ArtistsPagePresenter::albumsOf(snapshot, selected->id) : std::vector<Album>{});
    relatedArtists_.clear();
    if (selected)
        for (const auto& artist : ArtistsPagePresenter::relatedArtistsOf(snapshot, selected->id))
            relatedArtists_.append(artistMap(artist));
}

// selectArtist reads these same keys back, so a key renamed here must be renamed there too.
// Without a cover, coverArtID is present but holds an invalid value.
QVariantMap ArtistsPageBridge::artistMap(const Artist& artist) {
    return {{"artistID", toQString(artist.id)},
            {"serverID", toQString(artist.serverID)},
            {"name", toQString(artist.name)},
            {"albumCount", QVariant::fromValue<qlonglong>(artist.albumCount)},
            {"coverArtID", artist.coverArtID ? QVariant(toQString(*artist.coverArtID)) : QVariant()}};
}

QVariantMap ArtistsPageBridge::selectedArtist() const {
    const auto& selected = viewModel_->selectedArtist();
    return selected ? artistMap(*selected) : QVariantMap{};
}

QString ArtistsPageBridge::selectedArtistID() const {
    const auto& selected = viewModel_->selectedArtist();
    return selected ? toQString(selected->id) : QString();
}

QString ArtistsPageBridge::detailTaskKey() const {
    return toQString(ArtistsPagePresenter::detailTaskKey(viewModel_->selectedArtist(), 0).id);
}

bool ArtistsPageBridge::isFavorite() const {
    const auto& selected = viewModel_->selectedArtist();
    // Without a selection this is false, which also decides the symbol and the tooltip key.
    return selected && viewModel_->isFavoriteArtist(selected->id);
}

QString ArtistsPageBridge::favoriteSymbol() const { return latin1(ArtistsPagePresenter::favoriteSymbol(isFavorite())); }

QString ArtistsPageBridge::favoriteHelpKey() const {
    return latin1(ArtistsPagePresenter::favoriteHelpKey(isFavorite()));
}

void ArtistsPageBridge::ensureSelection() {
    ArtistsPagePresenter::ensureSelection(*port_, publishedArtists(*viewModel_), isVerboseDiagnosticsEnabled());
}

void ArtistsPageBridge::selectArtist(const QVariantMap& map) {
    const std::string id = map.value("artistID").toString().toStdString();
    if (id.empty()) return;
    // The published artist wins over the map, whose fields may come from an older snapshot.
    auto artist = publishedArtistWithID(*viewModel_, id);
    if (!artist) {
        Artist given;
        given.id = id;
        given.serverID = map.value("serverID").toString().toStdString();
        given.name = map.value("name").toString().toStdString();
        given.albumCount = map.value("albumCount").toLongLong();
        // An absent, null or empty cover value all mean no cover, so an empty string never becomes
        // a cover identifier.
        if (const auto cover = map.value("coverArtID"); cover.isValid() && !cover.isNull() && !cover.toString().isEmpty())
            given.coverArtID = cover.toString().toStdString();
        artist = std::move(given);
    }
    ArtistsPagePresenter::selectArtist(*port_, *artist);
}

// The map holds the identifier alone, so an artist that is not published is opened with an empty
// name, an empty server identifier and an album count of 0.
void ArtistsPageBridge::selectArtistWithID(const QString& artistID) { selectArtist({{"artistID", artistID}}); }

void ArtistsPageBridge::promoteArtwork(const QString& artistID, const QString& lane) {
    // An identifier that is not published is ignored, and any lane text other than "foreground"
    // counts as prefetch.
    if (const auto artist = publishedArtistWithID(*viewModel_, artistID.toStdString()))
        ArtistsPagePresenter::promoteArtwork(
            *port_, *artist, lane == QStringLiteral("foreground") ? ArtworkLane::foreground : ArtworkLane::prefetch);
}

void ArtistsPageBridge::toggleFavorite() {
    if (const auto& selected = viewModel_->selectedArtist()) viewModel_->toggleFavoriteArtist(*selected);
}

}  // namespace nadrel

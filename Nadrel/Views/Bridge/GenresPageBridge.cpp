/*
 * Turns the choices of GenreBrowsePresenter into properties and a list model for the genres page.
 * Input arrives as a new snapshot, a page appearance or a change of selection. These paths update
 * the presenter first, mark the album detail as out of date and end in rebuild(), which refills
 * the album list if the page is showing and then emits changed(). The snapshot is kept here and
 * passed to the presenter on the calls that need it, so both work from the same data.
 */
#include "Nadrel/Views/Bridge/GenresPageBridge.hpp"

#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

#include <QVariantMap>

#include <string>
#include <utility>

namespace nadrel {

GenresPageBridge::GenresPageBridge(QObject* parent)
    : GenresPageBridge(SteadyClock::shared(), GenreSurfaceSpans::shared(), parent) {}

GenresPageBridge::GenresPageBridge(const Clock& clock, GenreSurfaceSpans& spans, QObject* parent)
    : QObject(parent), presenter_(clock, spans), albums_(new AlbumSubsetListModel(this)) {}

// The order matters: the snapshot is stored first, because the genre maps, the presenter and
// rebuild() all read it. The maps are built once here, so reading the genres property repeatedly
// does not compute the index again.
void GenresPageBridge::setSnapshot(std::optional<LibraryPresentationSnapshot> snapshot) {
    snapshot_ = std::move(snapshot);
    genres_.clear();
    for (const auto& genre : GenreBrowsePresenter::genres(snapshot_)) {
        genres_.push_back(QVariantMap{{"key", toQString(genre.id())},
                                      {"name", toQString(genre.value)},
                                      {"count", QVariant::fromValue<qlonglong>(genre.count)}});
    }
    // The presenter must see the new presentation before rebuild(), since the selection it holds
    // decides which albums are looked up.
    presenter_.presentationChanged(snapshot_);
    detailIsCurrent_ = false;
    rebuild();
}

int GenresPageBridge::genreCount() const { return static_cast<int>(genres_.size()); }

int GenresPageBridge::albumCount() const {
    return static_cast<int>(GenreBrowsePresenter::libraryAlbumCount(snapshot_));
}

QString GenresPageBridge::selectedKey() const {
    const auto& genre = presenter_.selectedGenre();
    return genre ? toQString(genre->id()) : QString();
}

QString GenresPageBridge::selectedName() const {
    const auto& genre = presenter_.selectedGenre();
    return genre ? toQString(genre->value) : QString();
}

QString GenresPageBridge::pane() const {
    switch (presenter_.pane(snapshot_)) {
        case GenreBrowsePresenter::Pane::albums: return QStringLiteral("albums");
        case GenreBrowsePresenter::Pane::pickGenre: return QStringLiteral("pickGenre");
        case GenreBrowsePresenter::Pane::noGenres: break;
    }
    return QStringLiteral("noGenres");
}

// The detail is marked stale even if nothing changed while the page was hidden, so an appearance
// leads to a fresh lookup.
void GenresPageBridge::pageAppeared() {
    isShowing_ = true;
    presenter_.pageAppeared(snapshot_);
    detailIsCurrent_ = false;
    rebuild();
}

// Emits nothing and leaves the album list filled. Later snapshots or selections then refresh the
// properties but skip the album lookup until the page appears again.
void GenresPageBridge::pageDisappeared() {
    isShowing_ = false;
    presenter_.pageDisappeared();
}

// Keys are compared with the ids of the same genre list that setSnapshot() published, so a key
// from the genres property is found as long as that snapshot is current.
void GenresPageBridge::select(const QString& key) {
    const auto wanted = key.toStdString();
    for (const auto& genre : GenreBrowsePresenter::genres(snapshot_)) {
        if (genre.id() != wanted) continue;
        const LibraryTag chosen = genre;
        presenter_.select(chosen, snapshot_);
        detailIsCurrent_ = false;
        rebuild();
        return;
    }
}

void GenresPageBridge::clearFilter() {
    presenter_.clearSelection();
    detailIsCurrent_ = false;
    rebuild();
}

void GenresPageBridge::gridAppeared() { presenter_.gridAppeared(); }

void GenresPageBridge::rebuild() {
    // The detail is built only for a page on screen, as often as what it
    // shows changes; its lookup time goes to the genre spans each time.
    if (isShowing_ && !detailIsCurrent_) {
        // Without a detail the list is emptied, so albums of an earlier genre do not remain. The
        // albums are replaced before changed() goes out, so a handler that reads them sees the new
        // selection.
        auto detail = presenter_.buildDetail(snapshot_);
        albums_->setAlbums(detail ? std::move(detail->albums) : std::vector<Album>{});
        detailIsCurrent_ = true;
    }
    emit changed();
}

}  // namespace nadrel

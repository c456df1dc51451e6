/*
 * Presents the view model's search results to Qt Quick without keeping a copy: each getter reads
 * searchResults() when it is called. An observer registered in the constructor turns a change of
 * that field into a model reset followed by resultsChanged, which makes QML read the properties
 * again. Album roles and values are delegated to LibraryAlbumListModel, artist maps to
 * ArtistsPageBridge, and the choice of visible sections to SearchResultsSections.
 */
#include "Nadrel/Views/Bridge/SearchResultsListModel.hpp"

#include "Nadrel/Presenters/SearchResultsSections.hpp"
#include "Nadrel/Views/Bridge/ArtistsPageBridge.hpp"
#include "Nadrel/Views/Bridge/LibraryAlbumListModel.hpp"
#include "Nadrel/Views/Bridge/LibraryViewModelBridge.hpp"

namespace nadrel {

SearchResultsListModel::SearchResultsListModel(std::shared_ptr<LibraryViewModel> viewModel, QObject* parent)
    : QAbstractListModel(parent), viewModel_(std::move(viewModel)) {
    observerID_ = viewModel_->addObserver([this](LibraryViewModel::Field field) {
        if (field != LibraryViewModel::Field::searchResults) return;
        // Nothing stands between the two calls because the rows live in the view model; the reset
        // makes attached views discard their rows and ask again.
        beginResetModel();
        endResetModel();
        // Follows the reset so that bindings on count and the section flags run when the model is
        // usable again.
        emit resultsChanged();
    });
}

// The observer captures this, and the shared view model may live longer than this object, so the
// registration must not outlast it.
SearchResultsListModel::~SearchResultsListModel() { viewModel_->removeObserver(observerID_); }

int SearchResultsListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row, and rows have no children.
    if (parent.isValid()) return 0;
    return static_cast<int>(viewModel_->searchResults().albums.size());
}

QVariant SearchResultsListModel::data(const QModelIndex& index, int role) const {
    const auto& albums = viewModel_->searchResults().albums;
    // A row outside the current results gives an empty QVariant; with 3 albums only rows 0 to 2
    // are answered.
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= albums.size()) return {};
    return LibraryAlbumListModel::albumData(albums[static_cast<std::size_t>(index.row())], role);
}

QHash<int, QByteArray> SearchResultsListModel::roleNames() const { return LibraryAlbumListModel::albumRoleNames(); }

QString SearchResultsListModel::query() const { return toQString(viewModel_->searchResults().query); }

bool SearchResultsListModel::hasMoreAlbums() const { return viewModel_->searchResults().hasMoreAlbums; }

int SearchResultsListModel::artistCount() const {
    return static_cast<int>(viewModel_->searchResults().artists.size());
}

QVariantList SearchResultsListModel::artists() const {
    QVariantList list;
    for (const auto& artist : viewModel_->searchResults().artists) list.append(ArtistsPageBridge::artistMap(artist));
    return list;
}

namespace {

// The four shows getters all decide through this one call, so they agree as long as the results
// are the same.
SearchResultsSections sectionsOf(const SearchSnapshot& results) {
    return SearchResultsSections::forResults(results.albums.size(), results.artists.size(), results.hasMoreAlbums);
}

}  // namespace

bool SearchResultsListModel::showsNoResults() const { return sectionsOf(viewModel_->searchResults()).showsNoResults; }

bool SearchResultsListModel::showsArtists() const { return sectionsOf(viewModel_->searchResults()).showsArtists; }

bool SearchResultsListModel::showsAlbums() const { return sectionsOf(viewModel_->searchResults()).showsAlbums; }

bool SearchResultsListModel::showsNextPageRow() const {
    return sectionsOf(viewModel_->searchResults()).showsNextPageRow;
}

QString SearchResultsListModel::noResultsTitle(const QString& searchText) const {
    // Uses the caller's text, which can differ from query(), the text stored with the results.
    return toQString(SearchResultsSections::noResultsTitle(searchText.toStdString()));
}

QString SearchResultsListModel::noResultsMessage() const {
    const auto text = SearchResultsSections::kNoResultsMessage;
    // Each byte becomes one character here, so the constant must stay within Latin-1; a multi-byte
    // UTF-8 character would come out as several.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace nadrel

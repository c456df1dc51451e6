#pragma once

#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <memory>

namespace nadrel {

/// The albums of the view model's current search results as a list for
/// Qt Quick, one row per album of the pages read so far. It follows the
/// view model's `searchResults` on its own: every published change resets
/// the rows. Main thread only.
class SearchResultsListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query NOTIFY resultsChanged)
    /// The number of album rows.
    Q_PROPERTY(int count READ count NOTIFY resultsChanged)
    Q_PROPERTY(bool hasMoreAlbums READ hasMoreAlbums NOTIFY resultsChanged)
    Q_PROPERTY(int artistCount READ artistCount NOTIFY resultsChanged)
    /// The result artists as maps {artistID, serverID, name, albumCount, coverArtID}.
    Q_PROPERTY(QVariantList artists READ artists NOTIFY resultsChanged)
    /// Which parts the page shows (SearchResultsSections).
    Q_PROPERTY(bool showsNoResults READ showsNoResults NOTIFY resultsChanged)
    Q_PROPERTY(bool showsArtists READ showsArtists NOTIFY resultsChanged)
    Q_PROPERTY(bool showsAlbums READ showsAlbums NOTIFY resultsChanged)
    Q_PROPERTY(bool showsNextPageRow READ showsNextPageRow NOTIFY resultsChanged)

public:

    explicit SearchResultsListModel(std::shared_ptr<LibraryViewModel> viewModel, QObject* parent = nullptr);
    ~SearchResultsListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString query() const;
    int count() const { return rowCount(); }
    bool hasMoreAlbums() const;
    int artistCount() const;
    QVariantList artists() const;
    bool showsNoResults() const;
    bool showsArtists() const;
    bool showsAlbums() const;
    bool showsNextPageRow() const;
    /// The no-results title for the search text as typed.
    Q_INVOKABLE QString noResultsTitle(const QString& searchText) const;
    Q_INVOKABLE QString noResultsMessage() const;

signals:
    void resultsChanged();

private:
    std::shared_ptr<LibraryViewModel> viewModel_;
    std::uint64_t observerID_ = 0;
};

}  // namespace nadrel

/*
 * Translates between QML's loosely typed values and the presenters that decide sizes, captions,
 * badges and task ids. Each method converts its arguments, asks one presenter and packs the answer
 * into a map or string; nothing is kept between calls. Undefined and null values become empty
 * optionals on the way in, so the presenters can tell "not known" from zero or empty text.
 */
#include "LibraryCollections.hpp"

#include "Nadrel/Presenters/AlbumGridCellPresenter.hpp"
#include "Nadrel/Presenters/ArtworkTaskKey.hpp"
#include "Nadrel/Presenters/LibraryCollectionLayout.hpp"

namespace nadrel {

namespace {

// Undefined, null and empty text all count as absent, so an album with an empty cover id gets the
// same task id as one with none.
std::optional<std::string> presentText(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const auto text = value.toString();
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

}  // namespace

LibraryCollections::LibraryCollections(QObject* parent) : QObject(parent) {}

QVariantMap LibraryCollections::layout(const QString& thumbnailSize) const {
    const auto sizes = LibraryCollectionLayout::forThumbnailSize(thumbnailSize.toStdString());
    return {{"railSide", sizes.railSide},
            {"gridMinimum", sizes.gridMinimum},
            {"gridMaximum", sizes.gridMaximum},
            {"gridSpacing", sizes.gridSpacing}};
}

QVariantMap LibraryCollections::columns(const QString& thumbnailSize, qreal width) const {
    const auto columns = LibraryCollectionLayout::forThumbnailSize(thumbnailSize.toStdString()).columns(width);
    return {{"count", columns.count}, {"width", columns.width}};
}

QString LibraryCollections::caption(bool showsYear, const QVariant& year, const QString& artistName) const {
    std::optional<std::int64_t> known;
    bool ok = false;
    if (year.isValid() && !year.isNull()) {
        const auto value = year.toLongLong(&ok);
        // Text that is no number leaves the year unknown: "1999" converts to 1999, while "abc"
        // clears ok and is dropped instead of passing on as 0.
        if (ok) known = value;
    }
    return QString::fromStdString(AlbumGridCellPresenter::caption(showsYear, known, artistName.toStdString()));
}

QVariantMap LibraryCollections::badge(const QVariant& progress, const QString& offlineState) const {
    std::optional<AlbumDownloadProgress> entry;
    if (progress.isValid() && !progress.isNull()) {
        const auto map = progress.toMap();
        AlbumDownloadProgress value;
        value.receivedBytes = map.value(QStringLiteral("receivedBytes")).toLongLong();
        const auto expected = map.value(QStringLiteral("expectedBytes"));
        // A missing size stays unset, since converting it would give 0 and look like a known
        // total.
        if (expected.isValid() && !expected.isNull()) value.expectedBytes = expected.toLongLong();
        entry = value;
    }
    const auto badge = AlbumGridCellPresenter::badge(entry, offlineState == QStringLiteral("available"));
    QString kind = QStringLiteral("none");
    if (badge.kind == AlbumGridCellPresenter::BadgeKind::progress) kind = QStringLiteral("progress");
    if (badge.kind == AlbumGridCellPresenter::BadgeKind::offline) kind = QStringLiteral("offline");
    // The fraction is 0.0 both for a download at its very start and for one of unknown length;
    // determinate tells them apart.
    return {{"kind", kind}, {"determinate", badge.fraction.has_value()}, {"fraction", badge.fraction.value_or(0.0)}};
}

QString LibraryCollections::artworkTaskId(const QString& itemId, const QVariant& coverArtId) const {
    return QString::fromStdString(ArtworkTaskKey::idText(itemId.toStdString(), presentText(coverArtId)));
}

}  // namespace nadrel

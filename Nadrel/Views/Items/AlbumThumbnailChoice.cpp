/*
 * Derives the toggle's symbol, help key and next value from the selection string, its only state.
 * The getters ask AlbumThumbnailSize each time, so the single selectionChanged signal is enough to
 * refresh all four properties.
 */
#include "Nadrel/Views/Items/AlbumThumbnailChoice.hpp"

#include "Nadrel/Localization/NadrelText.hpp"
#include "Nadrel/Presenters/AlbumThumbnailSize.hpp"

namespace nadrel {
namespace {

QString thumbnailChoiceText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

AlbumThumbnailChoice::AlbumThumbnailChoice(QObject* parent) : QObject(parent) {}

AlbumThumbnailChoice::~AlbumThumbnailChoice() = default;

void AlbumThumbnailChoice::setSelection(const QString& selection) {
    if (selection == selection_) return;
    selection_ = selection;
    emit selectionChanged();
}

QString AlbumThumbnailChoice::symbol() const {
    return thumbnailChoiceText(AlbumThumbnailSize::symbol(selection_.toStdString()));
}

QString AlbumThumbnailChoice::helpKey() const {
    // The key describes what a press would do, not the present state: a small selection gives
    // toggleLargeCovers.
    return thumbnailChoiceText(caseName(AlbumThumbnailSize::isSmall(selection_.toStdString())
                                            ? NadrelText::toggleLargeCovers
                                            : NadrelText::toggleSmallCovers));
}

QString AlbumThumbnailChoice::toggled() const {
    // Only computes the value; selection_ stays as it is until a caller passes the result to
    // setSelection.
    return QString::fromStdString(AlbumThumbnailSize::toggled(selection_.toStdString()));
}

}  // namespace nadrel

/*
 * Exposes the split view's measurements and colours to QML by forwarding to LibrarySplitLayout; no
 * value is stored here, so the layout stays the single source.
 */
#include "Nadrel/Views/Items/LibrarySplit.hpp"

#include "Nadrel/Presenters/LibrarySplitLayout.hpp"
#include "Nadrel/Views/Items/Theme.hpp"

namespace nadrel {

LibrarySplit::LibrarySplit(QObject* parent) : QObject(parent) {}

// These five back CONSTANT properties, which have no change signal, so the values must stay fixed
// while the program runs.
qreal LibrarySplit::indexRowSpacing() { return LibrarySplitLayout::kIndexRowSpacing; }
qreal LibrarySplit::indexVerticalInset() { return LibrarySplitLayout::kIndexVerticalInset; }
qreal LibrarySplit::indexHorizontalInset() { return LibrarySplitLayout::kIndexHorizontalInset; }
qreal LibrarySplit::artistDetailLeadingInset() { return LibrarySplitLayout::kArtistDetailLeadingInset; }
qreal LibrarySplit::artistDetailTrailingInset() { return LibrarySplitLayout::kArtistDetailTrailingInset; }

qreal LibrarySplit::indexWidth(qreal availableWidth) const { return LibrarySplitLayout::indexWidth(availableWidth); }

qreal LibrarySplit::detailHeight(qreal containerHeight) const {
    return LibrarySplitLayout::detailHeight(containerHeight);
}

// The scheme comes in as an argument rather than being looked up, so a QML binding that passes its
// own dark flag is evaluated again when that flag changes.
QColor LibrarySplit::indexBackground(bool dark) const {
    return Theme::toQColor(LibrarySplitLayout::indexBackground(dark ? ColorScheme::dark : ColorScheme::light));
}

QColor LibrarySplit::divider(bool dark) const {
    return Theme::toQColor(LibrarySplitLayout::divider(dark ? ColorScheme::dark : ColorScheme::light));
}

}  // namespace nadrel

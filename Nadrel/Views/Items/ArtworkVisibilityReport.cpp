/*
 * Turns a row's visibility flip into a diagnostics record and a lane name; the store and surface
 * set beforehand decide where and under which name the flip is recorded.
 */
#include "Nadrel/Views/Items/ArtworkVisibilityReport.hpp"

#include "Nadrel/Artwork/ArtworkDiagnostics.hpp"
#include "Nadrel/Artwork/ArtworkLane.hpp"

namespace nadrel {

ArtworkVisibilityReport::ArtworkVisibilityReport(QObject* parent) : QObject(parent) {}

ArtworkVisibilityReport::~ArtworkVisibilityReport() = default;

void ArtworkVisibilityReport::setStore(ArtworkStoreHandle* store) {
    if (store == store_) return;
    store_ = store;
    emit storeChanged();
}

void ArtworkVisibilityReport::setSurface(const QString& surface) {
    if (surface == surface_) return;
    surface_ = surface;
    emit surfaceChanged();
}

QString ArtworkVisibilityReport::report(bool visible) {
    // The QPointer reads as null once the handle is destroyed, so a late flip skips the record and
    // still gets its lane.
    if (store_) store_->diagnostics().recordVisibility(surface_.toStdString(), visible);
    const auto lane = visible ? ArtworkLane::foreground : ArtworkLane::prefetch;
    const auto name = laneWord(lane);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace nadrel

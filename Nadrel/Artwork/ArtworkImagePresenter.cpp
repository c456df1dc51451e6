/*
 * Ties a view's time on screen to its slot's owner count and reports the first picture shown.
 * Appearing and a later picture change end in the same check, so a picture that arrives late is
 * still reported. Each appearance needs its own disappearance, or the slot keeps counting an
 * owner.
 */
#include "Nadrel/Artwork/ArtworkImagePresenter.hpp"

#include "Nadrel/Artwork/ArtworkDiagnostics.hpp"

namespace nadrel {

ArtworkImagePresenter::ArtworkImagePresenter(std::shared_ptr<ArtworkPresentationSlot> slot,
                                             std::string diagnosticSurface, ArtworkDiagnostics& diagnostics)
    : slot_(std::move(slot)), diagnosticSurface_(std::move(diagnosticSurface)), diagnostics_(diagnostics) {}

void ArtworkImagePresenter::slotAppeared() {
    slot_->addOwner();
    reportRenderIfNeeded();
}

void ArtworkImagePresenter::slotDisappeared() { slot_->removeOwner(); }

void ArtworkImagePresenter::imagePresenceChanged() {
    if (slot_->image()) reportRenderIfNeeded();
}

void ArtworkImagePresenter::reportRenderIfNeeded() {
    // The flag is never cleared, so a view that returns is not counted again.
    if (hasReportedRender_ || !slot_->image()) return;
    hasReportedRender_ = true;
    diagnostics_.recordRender(diagnosticSurface_.empty() ? "unlabelled" : diagnosticSurface_);
}

}  // namespace nadrel

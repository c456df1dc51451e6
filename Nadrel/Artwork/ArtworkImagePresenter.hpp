#pragma once

#include "Nadrel/Artwork/ArtworkPresentationSlot.hpp"

#include <memory>
#include <string>

namespace nadrel {

class ArtworkDiagnostics;

/// What one artwork view does besides drawing: it owns its slot while on
/// screen and reports its first rendered image once. The view bridge makes
/// one per view and calls it on appearing, disappearing and when the slot's
/// picture comes or goes. Main thread only.
class ArtworkImagePresenter {
public:
    ArtworkImagePresenter(std::shared_ptr<ArtworkPresentationSlot> slot, std::string diagnosticSurface,
                          ArtworkDiagnostics& diagnostics);

    void slotAppeared();
    void slotDisappeared();
    /// Whether the slot has a picture changed after the first display.
    void imagePresenceChanged();
    void reportRenderIfNeeded();

    const ArtworkPresentationSlot& slot() const noexcept { return *slot_; }
    bool hasReportedRender() const noexcept { return hasReportedRender_; }

private:
    std::shared_ptr<ArtworkPresentationSlot> slot_;
    std::string diagnosticSurface_;
    ArtworkDiagnostics& diagnostics_;
    bool hasReportedRender_ = false;
};

}  // namespace nadrel

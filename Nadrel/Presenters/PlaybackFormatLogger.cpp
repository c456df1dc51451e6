/*
 * Remembers the last display it was given and logs the diagnostic summary when a different one
 * arrives.
 */
#include "Nadrel/Presenters/PlaybackFormatLogger.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Presenters/PlayerBarPresenter.hpp"

namespace nadrel {

bool PlaybackFormatLogger::update(const std::optional<PlaybackFormatDisplay>& display) {
    if (display == last_) return false;
    // Stored even when empty, so the same display coming back later is logged again.
    last_ = display;
    if (!display) return false;
    runtimeLog(PlayerBarPresenter::kFormatLogArea, display->diagnosticSummary);
    return true;
}

}  // namespace nadrel

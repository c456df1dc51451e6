/*
 * Derives the update rows' texts and the button's outcome from the service's current state,
 * keeping nothing between calls.
 */
#include "Nadrel/Updates/UpdateCheckRows.hpp"

#include "Nadrel/Updates/DirectAppUpdateService.hpp"
#include "Nadrel/Updates/NadrelUpdateModel.hpp"
#include "Platform/Text/DateTimeText.hpp"

namespace nadrel {

std::optional<std::string> UpdateCheckRows::lastCheckedText(const std::optional<Date>& lastCheckedAt) {
    if (!lastCheckedAt) return std::nullopt;
    return text::mediumDateShortTime(*lastCheckedAt);
}

std::optional<std::string> UpdateCheckRows::releasePageToOffer(const DirectAppUpdateService& service) {
    if (!service.updateAvailable()) return std::nullopt;
    return service.releasePage();
}

bool UpdateCheckRows::pressCheckForUpdates(DirectAppUpdateService& service, NadrelUpdateModel& model) {
    if (!service.isFeedConfigured()) return true;
    service.checkForUpdates();
    // Copies the service's state right after the start, so the rows need not wait for its next
    // state-change call.
    model.refresh();
    return false;
}

}  // namespace nadrel

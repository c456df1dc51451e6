#include "Nadrel/Updates/UpdateCheckRows.hpp"

#include "Nadrel/Updates/DirectAppUpdateService.hpp"
#include "Nadrel/Updates/NadrelUpdateModel.hpp"

namespace nadrel {

bool UpdateCheckRows::pressCheckForUpdates(DirectAppUpdateService& service, NadrelUpdateModel& model) {
    if (!service.isFeedConfigured()) return true;
    service.checkForUpdates();
    model.refresh();
    return false;
}

}  // namespace nadrel

/*
 * Builds the objects behind the settings views, wires the Last.fm account together and installs
 * plain pointers to them in SettingsServices. This object owns them all, so the pointers are
 * withdrawn before anything is destroyed. It has to live as long as the settings views use those
 * services.
 */
#include "Nadrel/Views/Items/SettingsProgramServices.hpp"

#include "Nadrel/Services/LastFM/BrowserLauncher.hpp"
#include "Nadrel/Services/LastFM/LastFMWebService.hpp"
#include "Nadrel/Services/LastFM/NadrelLastFMAccountStore.hpp"
#include "Nadrel/Services/LastFM/NadrelLastFMAuthCoordinator.hpp"
#include "Nadrel/Updates/DirectAppUpdateService.hpp"
#include "Nadrel/Views/Bridge/LastFMAccountBridge.hpp"
#include "Nadrel/Views/Bridge/UpdateCheckBridge.hpp"
#include "Nadrel/Views/Items/DownloadFolderChooser.hpp"
#include "Nadrel/Views/Items/SettingsServices.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Platform/Settings/Settings.hpp"

namespace nadrel {

// The order matters, as members are destroyed from last to first: the coordinator refers to the
// service and the browser declared above it, and the bridge calls the coordinator.
struct SettingsProgramServices::Parts {
    std::unique_ptr<UpdateCheckBridge> updates;
    std::unique_ptr<LastFMWebService> lastFMService;
    SystemBrowserLauncher browser;
    std::unique_ptr<NadrelLastFMAuthCoordinator> lastFMLink;
    std::unique_ptr<LastFMAccountBridge> lastFM;
    SystemLinkOpener linkOpener;
    DownloadFolderChooser folderChooser;
};

SettingsProgramServices::SettingsProgramServices(MainExecutor& main) : parts_(std::make_unique<Parts>()) {
    parts_->updates = std::make_unique<UpdateCheckBridge>(
        std::make_shared<DirectAppUpdateService>(DirectAppUpdateService::buildEnvironment(main)));

    // The account store is shared and only referred to here, unlike the parts, which are owned.
    auto& account = NadrelLastFMAccountStore::shared();
    parts_->lastFMService = std::make_unique<LastFMWebService>(std::make_shared<http::HttpSession>(), defaultSettings());
    parts_->lastFMLink = std::make_unique<NadrelLastFMAuthCoordinator>(*parts_->lastFMService, account, parts_->browser);
    LastFMAccountBridge::Environment lastFM;
    lastFM.account = &account;
    lastFM.main = &main;
    // Both callbacks hold a plain pointer to the coordinator, so the bridge must be gone before
    // the coordinator is.
    lastFM.connect = [link = parts_->lastFMLink.get()](std::stop_token stop) { link->connect(std::move(stop)); };
    lastFM.finishAuthorization = [link = parts_->lastFMLink.get()] { link->finishAuthorization(); };
    parts_->lastFM = std::make_unique<LastFMAccountBridge>(std::move(lastFM));

    // Comes last, once each pointer handed out refers to a finished object.
    SettingsServices::install(parts_->updates.get(), parts_->lastFM.get(), &parts_->linkOpener,
                              &parts_->folderChooser);
}

SettingsProgramServices::~SettingsProgramServices() {
    // Withdrawn first, so nobody can fetch a pointer to a part while the parts are being torn
    // down.
    SettingsServices::install(nullptr, nullptr, nullptr, nullptr);
    // The bridge stops and waits for a running attempt before the
    // coordinator it calls goes.
    parts_->lastFM.reset();
}

void SettingsProgramServices::startUpdateCheck() { parts_->updates->checkSilently(); }


}  // namespace nadrel

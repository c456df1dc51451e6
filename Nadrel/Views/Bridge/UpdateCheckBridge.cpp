/*
 * Exposes the update model's state and the fixed texts of UpdateCheckRows to QML as QStrings.
 * Bridge and model share one service: checks start on the service, and the model's change callback
 * is passed on as changed(), on which QML reads the getters again.
 */
#include "Nadrel/Views/Bridge/UpdateCheckBridge.hpp"

#include "Nadrel/Updates/DirectAppUpdateService.hpp"
#include "Nadrel/Updates/NadrelUpdateModel.hpp"
#include "Nadrel/Updates/UpdateCheckRows.hpp"

namespace nadrel {
namespace {

QString updateRowsText(std::string_view text) {
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// service_ is declared before model_, so it takes its copy before the parameter is moved into the
// model. With the declarations swapped, service_ could end up null.
UpdateCheckBridge::UpdateCheckBridge(std::shared_ptr<DirectAppUpdateService> service, QObject* parent)
    : QObject(parent), service_(service), model_(std::make_unique<NadrelUpdateModel>(std::move(service))) {
    model_->setOnChange([this] { emit changed(); });
}

// The callback captures this, so it is cleared before the members are destroyed and the model
// cannot call into a half-destroyed bridge.
UpdateCheckBridge::~UpdateCheckBridge() { model_->setOnChange(nullptr); }

QString UpdateCheckBridge::statusMessage() const { return updateRowsText(model_->statusMessage()); }

QString UpdateCheckBridge::lastCheckedText() const {
    return updateRowsText(UpdateCheckRows::lastCheckedText(model_->lastCheckedAt()).value_or(std::string()));
}

bool UpdateCheckBridge::updateAvailable() const { return model_->updateAvailable(); }
bool UpdateCheckBridge::isConfigured() const { return service_->isFeedConfigured(); }
QString UpdateCheckBridge::releasePage() const {
    return QString::fromStdString(UpdateCheckRows::releasePageToOffer(*service_).value_or(std::string()));
}
QString UpdateCheckBridge::headingText() { return updateRowsText(UpdateCheckRows::kHeading); }
QString UpdateCheckBridge::lastCheckedTitle() { return updateRowsText(UpdateCheckRows::kLastChecked); }
QString UpdateCheckBridge::checkButtonText() { return updateRowsText(UpdateCheckRows::kCheckButton); }
QString UpdateCheckBridge::unavailableTitle() { return updateRowsText(UpdateCheckRows::kUnavailableTitle); }
QString UpdateCheckBridge::unavailableMessage() { return updateRowsText(UpdateCheckRows::kUnavailableMessage); }
QString UpdateCheckBridge::okText() { return updateRowsText(UpdateCheckRows::kOK); }
QString UpdateCheckBridge::releasePageButtonText() { return updateRowsText(UpdateCheckRows::kOpenReleasePage); }

bool UpdateCheckBridge::checkForUpdates() { return UpdateCheckRows::pressCheckForUpdates(*service_, *model_); }

void UpdateCheckBridge::checkSilently() {
    // Unlike the button, this goes straight to the service without UpdateCheckRows and gives the
    // caller no answer to show an alert for.
    service_->checkForUpdateInformation();
    model_->refresh();
}

}  // namespace nadrel

/*
 * Copies an update service's state into the model and passes each change on to a single observer.
 */
#include "Nadrel/Updates/NadrelUpdateModel.hpp"

namespace nadrel {

NadrelUpdateModel::NadrelUpdateModel(std::shared_ptr<AppUpdateService> service) : service_(std::move(service)) {
    updateAvailable_ = service_->updateAvailable();
    statusMessage_ = service_->statusMessage();
    lastCheckedAt_ = service_->lastCheckedAt();
    std::weak_ptr<bool> alive = alive_;
    // The lambda keeps only a weak reference to alive_, so a call that comes after the model is
    // gone finds it expired and never touches the dead object.
    service_->setOnStateChange([this, alive] {
        if (alive.lock()) refresh();
    });
}

NadrelUpdateModel::~NadrelUpdateModel() { service_->setOnStateChange(nullptr); }

void NadrelUpdateModel::refresh() {
    updateAvailable_ = service_->updateAvailable();
    statusMessage_ = service_->statusMessage();
    lastCheckedAt_ = service_->lastCheckedAt();
    if (onChange_) onChange_();
}

}  // namespace nadrel

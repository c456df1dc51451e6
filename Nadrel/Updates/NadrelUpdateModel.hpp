#pragma once

#include "Nadrel/Updates/AppUpdateService.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nadrel {

/// Mirrors an update service's state for the views: the status line, the
/// last-check date and the update flag. Main thread only. It registers
/// itself as the service's state-change action for as long as it lives.
class NadrelUpdateModel {
public:
    /// `service` must not be null; the model keeps it alive.
    explicit NadrelUpdateModel(std::shared_ptr<AppUpdateService> service);
    ~NadrelUpdateModel();
    NadrelUpdateModel(const NadrelUpdateModel&) = delete;
    NadrelUpdateModel& operator=(const NadrelUpdateModel&) = delete;

    bool updateAvailable() const noexcept { return updateAvailable_; }
    const std::string& statusMessage() const noexcept { return statusMessage_; }
    const std::optional<Date>& lastCheckedAt() const noexcept { return lastCheckedAt_; }
    AppUpdateService& service() const noexcept { return *service_; }

    /// Copies the service's flag, status and date, then tells the observer.
    void refresh();
    /// Called after every refresh (the view bridge redraws).
    void setOnChange(std::function<void()> action) { onChange_ = std::move(action); }

private:
    std::shared_ptr<AppUpdateService> service_;
    bool updateAvailable_ = false;
    std::string statusMessage_;
    std::optional<Date> lastCheckedAt_;
    std::function<void()> onChange_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nadrel

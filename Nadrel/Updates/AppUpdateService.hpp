#pragma once

#include "Platform/Time/Date.hpp"

#include <functional>
#include <optional>
#include <string>

namespace nadrel {

/// The seam between the update model and an updater. Main thread only.
class AppUpdateService {
public:
    virtual ~AppUpdateService() = default;

    /// True for the service that checks the feed itself.
    virtual bool isDirect() const = 0;
    /// The last completed check found a newer version.
    virtual bool updateAvailable() const = 0;
    /// The status line of the About section.
    virtual const std::string& statusMessage() const = 0;
    /// When the last check completed; none before the first (or when not configured).
    virtual std::optional<Date> lastCheckedAt() const = 0;
    /// Run after every change of the status, synchronously inside it.
    virtual void setOnStateChange(std::function<void()> action) = 0;
};

}  // namespace nadrel

#pragma once

#include "Platform/Time/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nadrel {

class DirectAppUpdateService;
class NadrelUpdateModel;

/// The update rows of the About section, free of any toolkit: the texts
/// (English source texts the views translate) and the button's decision.
struct UpdateCheckRows {
    static constexpr std::string_view kHeading = "Updates";
    static constexpr std::string_view kLastChecked = "Last checked";
    static constexpr std::string_view kCheckButton = "Check for Updates";
    static constexpr std::string_view kUnavailableTitle = "Unable to Check for Updates";
    static constexpr std::string_view kUnavailableMessage =
        "This build does not have an update feed configured. Download the latest release from the Nadrel website.";
    static constexpr std::string_view kOK = "OK";
    static constexpr std::string_view kOpenReleasePage = "Open Release Page";

    /// The release page the rows offer: the newer version's page while the
    /// last finding is an update; none otherwise (no button). Nothing is
    /// downloaded: the page says how to get the new version.
    static std::optional<std::string> releasePageToOffer(const DirectAppUpdateService& service);

    /// The button: a configured build starts a user check and refreshes the
    /// model (the status reads "Checking for updates…" at once, or stays as
    /// it is while a check runs); an unconfigured one starts nothing, leaves
    /// the model alone and returns true: show the "Unable to Check" alert.
    /// The "Last checked" row's detail: medium date, short time, in the
    /// user's locale; none (no row) before the first check.
    static std::optional<std::string> lastCheckedText(const std::optional<Date>& lastCheckedAt);

    static bool pressCheckForUpdates(DirectAppUpdateService& service, NadrelUpdateModel& model);
};

}  // namespace nadrel

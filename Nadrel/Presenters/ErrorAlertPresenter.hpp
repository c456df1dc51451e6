#pragma once

#include "Nadrel/Localization/NadrelLanguage.hpp"
#include "SorvanCore/Streaming/SVStreamProfile.hpp"

#include <string>
#include <vector>

namespace nadrel {

/// The buttons of the window's error alert. Pure; main thread.
struct ErrorAlertPresenter {
    enum class Action { allowMobileData, ok };
    struct Button {
        Action action;
        std::string label;
        bool isCancel = false;
        bool operator==(const Button&) const = default;
    };
    /// "Allow Mobile Data" first, only on mobile data while playback there is
    /// blocked; "OK" (cancel role, clears the error) always.
    static std::vector<Button> buttons(sorvan::SVStreamNetworkContext networkContext, bool cellularPlaybackBlocked,
                                       NadrelLanguage language);
};

}  // namespace nadrel

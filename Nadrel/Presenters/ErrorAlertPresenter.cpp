/*
 * Builds the error alert's button list from the network context and the blocked flag, with labels
 * in the given language.
 */
#include "Nadrel/Presenters/ErrorAlertPresenter.hpp"

namespace nadrel {

std::vector<ErrorAlertPresenter::Button> ErrorAlertPresenter::buttons(sorvan::SVStreamNetworkContext networkContext,
                                                                      bool cellularPlaybackBlocked,
                                                                      NadrelLanguage language) {
    std::vector<Button> buttons;
    if (networkContext == sorvan::SVStreamNetworkContext::cellular && cellularPlaybackBlocked) {
        buttons.push_back({Action::allowMobileData, std::string(language.text(NadrelText::cellularAllowAction))});
    }
    // The trailing true sets isCancel; the mobile-data button leaves it at false, so exactly one
    // button has the cancel role.
    buttons.push_back({Action::ok, std::string(language.text(NadrelText::errorActionOK)), true});
    return buttons;
}

}  // namespace nadrel

#include "Nadrel/Presenters/SettingsSupportLinks.hpp"

#include "Platform/Bundle/SupportLinks.hpp"

namespace nadrel {
namespace {

std::string_view settingsLinkTrimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

SettingsSupportLinks SettingsSupportLinks::make(std::string_view websiteURL, std::string_view supportEmail) {
    SettingsSupportLinks links;
    links.website = std::string(settingsLinkTrimmed(websiteURL));
    const auto email = settingsLinkTrimmed(supportEmail);
    if (!email.empty()) {
        links.contact = "mailto:" + std::string(email);
        links.bugReport = links.contact + "?" + std::string(kBugReportQuery);
    }
    return links;
}

SettingsSupportLinks SettingsSupportLinks::fromBuild() {
    return make(bundle::productWebsiteURL(), bundle::supportEmailAddress());
}

}  // namespace nadrel

/*
 * Turns the build's website and support address into ready-made link strings and one note. Both
 * are trimmed first, so a setting of only spaces counts as missing.
 */
#include "Nadrel/Presenters/SettingsSupportLinks.hpp"

#include "Platform/Bundle/BundleInfo.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace nadrel {

SettingsSupportLinks SettingsSupportLinks::make(std::string_view websiteURL, std::string_view supportEmail) {
    SettingsSupportLinks links;
    links.website = std::string(text::trimmingWhitespace(websiteURL));
    const auto email = text::trimmingWhitespace(supportEmail);
    if (!email.empty()) {
        // Stays inside the check because "mailto:" alone would be a non-empty link with no
        // recipient.
        links.contact = "mailto:" + std::string(email);
        links.bugReport = links.contact + "?" + std::string(kBugReportQuery);
    }
    // The both-missing case must come first, or the website branch would take it.
    if (links.website.empty() && email.empty()) {
        links.note = kNoneConfigured;
    } else if (links.website.empty()) {
        links.note = kWebsiteNotConfigured;
    } else if (email.empty()) {
        links.note = kEmailNotConfigured;
    }
    return links;
}

SettingsSupportLinks SettingsSupportLinks::fromBuild() {
    return make(bundle::productWebsiteURL(), bundle::supportEmailAddress());
}

}  // namespace nadrel

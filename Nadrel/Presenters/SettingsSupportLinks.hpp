#pragma once

#include <string>
#include <string_view>

namespace nadrel {

/// The three links of the About section's Support block: the product web
/// page, a mail link to the support address, and the same mail link with
/// the bug-report subject. Both are settings of the build and empty unless
/// its distributor gave them: an empty setting gives an empty link, which
/// the view shows disabled and never opens, and a note that says what the
/// build lacks (in the words the update rows use for a missing feed).
struct SettingsSupportLinks {
    static constexpr std::string_view kBugReportQuery = "subject=Nadrel%20Bug%20Report";
    static constexpr std::string_view kNoneConfigured = "Support links aren\u2019t configured in this build.";
    static constexpr std::string_view kWebsiteNotConfigured = "The product web page isn\u2019t configured in this build.";
    static constexpr std::string_view kEmailNotConfigured =
        "The support e-mail address isn\u2019t configured in this build.";

    std::string website;
    std::string contact;
    std::string bugReport;
    /// Empty when both settings are present.
    std::string note;

    static SettingsSupportLinks make(std::string_view websiteURL, std::string_view supportEmail);
    /// The build's own settings.
    static SettingsSupportLinks fromBuild();
};

}  // namespace nadrel

#pragma once

#include <string>
#include <string_view>

namespace nadrel {

/// The three links of the About section's Support block: the product web
/// page, a mail link to the support address, and the same mail link with
/// the bug-report subject. An empty setting gives an empty link, which the
/// view does not open.
struct SettingsSupportLinks {
    static constexpr std::string_view kBugReportQuery = "subject=Nadrel%20Bug%20Report";

    std::string website;
    std::string contact;
    std::string bugReport;

    static SettingsSupportLinks make(std::string_view websiteURL, std::string_view supportEmail);
    /// The build's own settings.
    static SettingsSupportLinks fromBuild();
};

}  // namespace nadrel

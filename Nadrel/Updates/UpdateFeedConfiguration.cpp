/*
 * Decides whether the build's feed address and key count as configured, and produces the version
 * text to show. Both settings and the version go through the same trimming first, so a text of
 * white space alone counts as empty. The tests here look only at the form of the texts.
 */
#include "Nadrel/Updates/UpdateFeedConfiguration.hpp"

#include "Platform/Bundle/BundleInfo.hpp"

namespace nadrel {
namespace {

std::string_view trimUpdateSetting(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    // Both positions are inclusive, hence the + 1: " ab " has first 1 and last 2, which gives a
    // length of 2.
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

bool updateSchemeBeginsWithHTTP(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto scheme = address.substr(0, colon);
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(scheme.front())) return false;
    for (char c : scheme) {
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    // Only a prefix test, so "httpx" passes as well; UpdateFeedReader compares the whole scheme
    // when a check runs.
    return scheme.starts_with("http");
}

}  // namespace

std::optional<UpdateFeedConfiguration> UpdateFeedConfiguration::make(std::string_view feedText,
                                                                     std::string_view keyText) {
    const auto feed = trimUpdateSetting(feedText);
    const auto key = trimUpdateSetting(keyText);
    if (feed.empty() || feed.find("$(") != std::string_view::npos) return std::nullopt;
    if (!updateSchemeBeginsWithHTTP(feed)) return std::nullopt;
    if (key.empty() || key.find("$(") != std::string_view::npos) return std::nullopt;
    // The trimmed views point into the caller's texts, so they are copied into strings the result
    // owns.
    return UpdateFeedConfiguration{std::string(feed), std::string(key)};
}

std::optional<UpdateFeedConfiguration> UpdateFeedConfiguration::fromBuild() {
    return make(bundle::updateFeedURL(), bundle::updatePublicEDKey());
}

std::string UpdateFeedConfiguration::appVersionText() { return appVersionText(bundle::shortVersionString()); }

std::string UpdateFeedConfiguration::appVersionText(std::string_view shortVersion) {
    const std::string_view version = trimUpdateSetting(shortVersion);
    return version.empty() ? std::string("\u2014") : std::string(version);
}

}  // namespace nadrel

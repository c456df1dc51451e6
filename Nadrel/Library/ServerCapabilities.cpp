/*
 * Answers whether a server offers an extension, summarises its capabilities for the log and
 * converts them to and from JSON. The extension set decides what is present; the version map only
 * refines an entry of that set.
 */
#include "Nadrel/Library/ServerCapabilities.hpp"

#include <algorithm>

namespace nadrel {

bool ServerCapabilities::supports(OpenSubsonicCapability capability, std::int64_t minimumVersion) const {
    const std::string name(rawValue(capability));
    // Versions recorded for a name missing from the set are ignored.
    if (!extensions.contains(name)) return false;
    // Stands when the map has no entry or an empty list. Otherwise the highest listed version
    // counts: {1, 3} meets a minimum of 2, an empty list does not.
    std::int64_t version = 1;
    if (auto it = extensionVersions.find(name); it != extensionVersions.end() && !it->second.empty()) {
        version = *std::max_element(it->second.begin(), it->second.end());
    }
    return version >= minimumVersion;
}

std::string ServerCapabilities::logDescription() const {
    auto flag = [](bool value) { return value ? "true" : "false"; };
    const auto known = allCases<OpenSubsonicCapability>();
    // Counts the listed names that match no known raw text. "transcoding" is known, so it is not
    // counted, although the line has no flag for it.
    const auto unknownCount = std::count_if(extensions.begin(), extensions.end(), [&](const std::string& name) {
        return std::none_of(known.begin(), known.end(),
                            [&](OpenSubsonicCapability c) { return rawValue(c) == name; });
    });
    std::string text = "baseline=";
    text += rawValue(protocolBaseline);
    text += " lyrics=";
    text += flag(supports(OpenSubsonicCapability::songLyrics, 1));
    text += " seekableTranscoding=";
    text += flag(supports(OpenSubsonicCapability::transcodeOffset, 1));
    text += " sonicSimilarity=";
    text += flag(supports(OpenSubsonicCapability::sonicSimilarity, 1));
    text += " unknownExtensionCount=" + std::to_string(unknownCount);
    return text;
}

void to_json(json::Json& out, const ServerCapabilities& v) {
    out = json::Json::object();
    json::putOptional(out, "serverVersion", v.serverVersion);
    json::put(out, "protocolBaseline", v.protocolBaseline);
    json::put(out, "extensions", v.extensions);
    json::put(out, "extensionVersions", v.extensionVersions);
    json::put(out, "serverSpecificCapabilities", v.serverSpecificCapabilities);
    json::put(out, "discoveredAt", v.discoveredAt);
}

// Missing optional keys fall back to the subsonic baseline and empty collections, and every field
// is assigned, so old contents of v do not survive.
void from_json(const json::Json& in, ServerCapabilities& v) {
    v.serverVersion = json::optional<std::string>(in, "serverVersion");
    v.protocolBaseline =
        json::optional<ServerProtocolBaseline>(in, "protocolBaseline").value_or(ServerProtocolBaseline::subsonic);
    v.extensions = json::optional<std::set<std::string>>(in, "extensions").value_or(std::set<std::string>{});
    v.extensionVersions =
        json::optional<std::map<std::string, std::vector<std::int64_t>>>(in, "extensionVersions").value_or(
            std::map<std::string, std::vector<std::int64_t>>{});
    v.serverSpecificCapabilities =
        json::optional<std::set<std::string>>(in, "serverSpecificCapabilities").value_or(std::set<std::string>{});
    v.discoveredAt = json::required<Date>(in, "discoveredAt");
}

}  // namespace nadrel

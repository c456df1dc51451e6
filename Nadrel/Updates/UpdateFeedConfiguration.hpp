#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nadrel {

/// The update feed's address and public key as this build was configured
/// (the cache variables NADREL_UPDATE_FEED_URL and NADREL_UPDATE_PUBLIC_ED_KEY).
/// A value exists only when the configuration test passes: both texts,
/// trimmed of white space, are non-empty and hold no "$(" (an unexpanded
/// placeholder), and the address has a scheme beginning with "http" (case
/// sensitive: "HTTP:" and "ftp:" fail). Whether the address is secure and
/// the key well-formed is checked when a check runs, which aborts with its
/// own code.
struct UpdateFeedConfiguration {
    std::string feedURL;       // trimmed
    std::string publicKeyText;  // trimmed

    bool operator==(const UpdateFeedConfiguration&) const = default;

    static std::optional<UpdateFeedConfiguration> make(std::string_view feedText, std::string_view keyText);
    /// The build's own settings.
    static std::optional<UpdateFeedConfiguration> fromBuild();
    /// The program's short version ("CFBundleShortVersionString"); "—" when the
    /// build has none.
    static std::string appVersionText();
    /// The same for a given version text: trimmed, "—" when blank.
    static std::string appVersionText(std::string_view shortVersion);
};

}  // namespace nadrel

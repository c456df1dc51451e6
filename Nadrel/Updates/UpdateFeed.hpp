#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel {

/// The releases an update feed announces. The feed is XML:
///
///     <updates>
///       <release version="1.4.0" page="https://example.org/releases/1.4.0"/>
///     </updates>
///
/// A release names its version (dot-separated whole numbers) and the https
/// page where the user can read about it and download it; the program never
/// downloads or runs anything from the feed itself.
struct UpdateFeed {
    struct Release {
        std::string version;
        std::string page;
        bool operator==(const Release&) const = default;
    };
    std::vector<Release> releases;

    /// Parses a verified feed's bytes. Throws UpdateCheckError (malformedFeed)
    /// for anything but the form above: not XML, a document type, too
    /// complex, a release without a valid version or an https page.
    static UpdateFeed parse(std::string_view text);

    /// The release with the highest version, none without releases.
    std::optional<Release> latest() const;

    /// The version's numbers; none unless it is 1 to 8 dot-separated whole
    /// numbers of at most 9 digits each.
    static std::optional<std::vector<std::uint32_t>> versionNumbers(std::string_view version);
    /// Whether `candidate` is newer than `current`, missing numbers counting
    /// as 0 ("1.2" equals "1.2.0"). False when either is not a version.
    static bool isNewer(std::string_view candidate, std::string_view current);
};

}  // namespace nadrel

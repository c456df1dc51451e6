/*
 * Turns the text of an update feed into a list of releases and finds the one with the highest
 * version. A release enters the list only if its version splits into numbers and its page is an
 * https address with a host; one bad release rejects the whole feed. Versions stay as text and are
 * split again for each comparison, so latest and isNewer share one ordering.
 */
#include "Nadrel/Updates/UpdateFeed.hpp"

#include "Nadrel/Updates/UpdateCheckError.hpp"
#include "Platform/Url/Url.hpp"
#include "Platform/Xml/XmlDocument.hpp"

#include <algorithm>

namespace nadrel {
namespace {

constexpr std::size_t kUpdateFeedMaxReleases = 1000;

int compareUpdateVersions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    const std::size_t count = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < count; ++i) {
        // The shorter version is padded with zeros: 1.2 against 1.2.1 compares 1 with 1, 2 with 2,
        // then 0 with 1, and gives -1.
        const std::uint32_t left = i < a.size() ? a[i] : 0;
        const std::uint32_t right = i < b.size() ? b[i] : 0;
        if (left != right) return left < right ? -1 : 1;
    }
    return 0;
}

bool isUpdateReleasePage(std::string_view page) {
    const auto components = url::split(page);
    return components && components->scheme == "https" && components->host && !components->host->empty() &&
           url::isAcceptedByTransport(page);
}

}  // namespace

std::optional<std::vector<std::uint32_t>> UpdateFeed::versionNumbers(std::string_view version) {
    std::vector<std::uint32_t> numbers;
    std::size_t start = 0;
    while (true) {
        const auto dot = version.find('.', start);
        const auto piece = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Nine digits make at most 999999999, which fits 32 bits, so the sum below cannot
        // overflow. The empty test refuses "", "1..2" and "1.", and a ninth number is refused
        // before it is stored.
        if (piece.empty() || piece.size() > 9 || numbers.size() == 8) return std::nullopt;
        std::uint32_t value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        numbers.push_back(value);
        if (dot == std::string_view::npos) return numbers;
        start = dot + 1;
    }
}

bool UpdateFeed::isNewer(std::string_view candidate, std::string_view current) {
    const auto a = versionNumbers(candidate);
    const auto b = versionNumbers(current);
    return a && b && compareUpdateVersions(*a, *b) > 0;
}

UpdateFeed UpdateFeed::parse(std::string_view text) {
    xml::XmlElement root;
    try {
        root = xml::parseXml(text);
    } catch (const xml::XmlError&) {
        throw UpdateCheckError::malformedFeed();
    }
    if (root.name != "updates") throw UpdateCheckError::malformedFeed();
    UpdateFeed feed;
    for (const auto& element : root.children) {
        // Children with other names are skipped rather than refused, so they do not make a feed
        // malformed.
        if (element.name != "release") continue;
        const auto* version = element.attribute("version");
        const auto* page = element.attribute("page");
        if (!version || !page || !versionNumbers(*version) || !isUpdateReleasePage(*page)) {
            throw UpdateCheckError::malformedFeed();
        }
        if (feed.releases.size() == kUpdateFeedMaxReleases) throw UpdateCheckError::malformedFeed();
        feed.releases.push_back({*version, *page});
    }
    return feed;
}

std::optional<UpdateFeed::Release> UpdateFeed::latest() const {
    std::optional<Release> best;
    std::vector<std::uint32_t> bestNumbers;
    for (const auto& release : releases) {
        auto numbers = versionNumbers(release.version);
        // The releases are a public field and need not come from parse, so a version that does not
        // split is passed over.
        if (!numbers) continue;
        // Strictly greater, so the first of equal versions wins: with 1.2 listed before 1.2.0, the
        // entry 1.2 is returned.
        if (!best || compareUpdateVersions(*numbers, bestNumbers) > 0) {
            best = release;
            bestNumbers = std::move(*numbers);
        }
    }
    return best;
}

}  // namespace nadrel

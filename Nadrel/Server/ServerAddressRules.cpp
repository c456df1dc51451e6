#include "Nadrel/Server/ServerAddressRules.hpp"

#include "Nadrel/Server/NavidromeError.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Platform/Url/Url.hpp"

#include <algorithm>
#include <vector>

namespace nadrel {
namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// Pasted addresses bring line breaks and Unicode spaces along; trim every
// White_Space code point at either end.
std::string_view trimmed(std::string_view text) { return text::trimmingWhitespace(text); }

std::optional<std::string> schemeOf(std::string_view address) {
    const auto parts = url::split(address);
    if (!parts) return std::nullopt;
    return lowered(parts->scheme);
}

// Exactly four dot-separated whole decimal numbers, each 0 to 255.
std::optional<std::array<int, 4>> ipv4Parts(std::string_view text) {
    std::array<int, 4> parts{};
    std::size_t index = 0;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        const auto piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (index >= 4 || piece.empty()) return std::nullopt;
        int value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
            if (value > 255) return std::nullopt;
        }
        parts[index++] = value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (index != 4) return std::nullopt;
    return parts;
}

// "host:" with nothing after the colon. The generic syntax allows it, but the
// joined text would read differently on a second pass ("https://a::/" →
// "https://a:/" → "https://a/"), so the same server would get another
// identifier after a reconnect with the address as shown.
bool hasEmptyPort(std::string_view address) {
    const auto start = address.find("//");
    if (start == std::string_view::npos) return false;
    std::string_view authority = address.substr(start + 2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    return authority.ends_with(':');
}

}  // namespace

bool carriesUserInfo(std::string_view address) {
    const auto parts = url::split(trimmed(address));
    return parts && parts->userInfo.has_value();
}

bool serverCarriesUserInfo(const NadrelServer& server) {
    return carriesUserInfo(server.id) || carriesUserInfo(server.baseURL) ||
           (server.publicBaseURL && carriesUserInfo(*server.publicBaseURL));
}

std::string normalizeServerURL(std::string_view text) {
    const std::string_view typed = trimmed(text);
    auto parts = url::split(typed);
    if (!parts) throw NavidromeError::invalidServerURL();
    const auto scheme = lowered(parts->scheme);
    if (scheme != "http" && scheme != "https") throw NavidromeError::invalidServerURL();
    if (!parts->host || parts->host->empty()) throw NavidromeError::invalidServerURL();
    if (parts->userInfo) throw NavidromeError::invalidServerURL();
    // A colon in a host outside brackets is an empty or doubled port.
    if (hasEmptyPort(typed) || (!parts->host->starts_with('[') && parts->host->find(':') != std::string::npos))
        throw NavidromeError::invalidServerURL();
    parts->query.reset();
    parts->fragment.reset();

    std::vector<std::string_view> pieces;
    std::string_view path = parts->path;
    for (std::size_t start = 0; start <= path.size();) {
        const auto slash = path.find('/', start);
        const auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Every trailing "rest" goes, not just one: a second pass must change
    // nothing, or reconnecting with the shown address would name a new server.
    if (!pieces.empty() && lowered(pieces.back()) == "rest") {
        while (!pieces.empty() && lowered(pieces.back()) == "rest") pieces.pop_back();
        std::string rebuilt;
        for (auto piece : pieces) rebuilt += "/" + std::string(piece);
        parts->path = rebuilt;
    }

    auto address = parts->text();
    // The address must also be one the transport takes as it is.
    if (!url::isAcceptedByTransport(address)) throw NavidromeError::invalidServerURL();
    return address;
}

std::optional<std::string> normalizePublicServerURL(const std::optional<std::string>& text) {
    if (!text || trimmed(*text).empty()) return std::nullopt;
    auto address = normalizeServerURL(trimmed(*text));
    if (schemeOf(address) != "https") throw NavidromeError::insecureServerURL();
    return address;
}

bool isLocalIPv6Address(const std::array<std::uint8_t, 16>& address) noexcept {
    const bool loopback =
        std::all_of(address.begin(), address.begin() + 15, [](std::uint8_t b) { return b == 0; }) && address[15] == 1;
    const bool uniqueLocal = address[0] == 0xFC || address[0] == 0xFD;
    const bool linkLocal = address[0] == 0xFE && address[1] >= 0x80 && address[1] <= 0xBF;
    return loopback || uniqueLocal || linkLocal;
}

bool isExplicitLocalAddress(const std::optional<std::string>& host) {
    if (!host) return false;
    std::string text = lowered(*host);
    if (text.empty()) return false;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    if (auto decoded = url::percentDecode(text)) text = std::move(*decoded);
    if (const auto zone = text.find('%'); zone != std::string::npos) text.resize(zone);

    if (const auto ipv4 = ipv4Parts(text)) {
        const auto [a, b, c, d] = *ipv4;
        (void)c;
        (void)d;
        return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
               (a == 192 && b == 168);
    }
    const auto ipv6 = url::parseIPv6(text);
    return ipv6 && isLocalIPv6Address(*ipv6);
}

void checkServerTransportSecurity(const NadrelServer& server) {
    if (serverCarriesUserInfo(server)) throw NavidromeError::invalidServerURL();
    if (const auto local = url::split(server.baseURL)) {
        if (lowered(local->scheme) == "http" && !isExplicitLocalAddress(local->host))
            throw NavidromeError::insecureServerURL();
    } else if (lowered(server.baseURL.substr(0, server.baseURL.find(':'))) == "http") {
        // Plain HTTP whose host cannot even be read is not a local literal.
        throw NavidromeError::insecureServerURL();
    }
    if (server.publicBaseURL && schemeOf(*server.publicBaseURL) != "https") throw NavidromeError::insecureServerURL();
}

}  // namespace nadrel

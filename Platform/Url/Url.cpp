#include "Platform/Url/Url.hpp"

#include "Platform/Text/HexDigits.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>

namespace nadrel::url {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters RFC 3986 allows anywhere in an address (unreserved, reserved and
// "%" of an escape); everything else (space, controls, quotes, non-ASCII)
// makes the text unusable as an address.
bool isAddressChar(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    return std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr && c != '\0';
}

bool hasValidEscapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
        i += 2;
    }
    return true;
}

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};

}  // namespace

std::string UrlComponents::text() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (userInfo) out += *userInfo + "@";
        out += *host;
        if (port) out += ":" + *port;
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<std::string> UrlComponents::hostWithoutBrackets() const {
    if (!host) return std::nullopt;
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']') return host->substr(1, host->size() - 2);
    return host;
}

std::optional<UrlComponents> split(std::string_view text) {
    for (char c : text)
        if (!isAddressChar(c)) return std::nullopt;
    if (!hasValidEscapes(text)) return std::nullopt;

    UrlComponents out;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    out.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            out.userInfo = std::string(authority.substr(0, at));
            authority.remove_prefix(at + 1);
        }
        std::string_view hostPart = authority;
        std::optional<std::string_view> portPart;
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            hostPart = authority.substr(0, close + 1);
            const auto after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                portPart = after.substr(1);
            }
        } else if (const auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
            hostPart = authority.substr(0, portColon);
            portPart = authority.substr(portColon + 1);
        }
        if (hostPart.find_first_of("[]") != std::string_view::npos && !hostPart.starts_with('[')) return std::nullopt;
        if (portPart) {
            for (char c : *portPart)
                if (!isDigit(c)) return std::nullopt;
            // "host:" is a host with an empty port, which RFC 3986 allows.
            if (!portPart->empty()) out.port = std::string(*portPart);
        }
        out.host = std::string(hostPart);
    }

    const auto queryOrFragment = rest.find_first_of("?#");
    out.path = std::string(rest.substr(0, queryOrFragment));
    if (queryOrFragment != std::string_view::npos) {
        rest.remove_prefix(queryOrFragment);
        const auto hash = rest.find('#');
        if (rest[0] == '?') out.query = std::string(rest.substr(1, hash == std::string_view::npos ? hash : hash - 1));
        if (hash != std::string_view::npos) out.fragment = std::string(rest.substr(hash + 1));
    }
    if (out.path.find_first_of("[]") != std::string::npos) return std::nullopt;
    return out;
}

bool isAcceptedByTransport(std::string_view text) {
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle) return false;
    const std::string copy(text);
    return curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        out += static_cast<char>(nadrel::text::hexDigitValue(text[i + 1]) * 16 + nadrel::text::hexDigitValue(text[i + 2]));
        i += 2;
    }
    return out;
}

std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view text) {
    // inet_pton reads a C string: an embedded NUL would cut the text short.
    if (text.find('\0') != std::string_view::npos || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
    const std::string copy(text);
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}

}  // namespace nadrel::url

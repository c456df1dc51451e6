#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel::url {

/// The pieces of an absolute address in the generic syntax of RFC 3986,
/// spelled exactly as written (no case change, no decoding, no dot-segment
/// removal). Absent pieces differ from empty ones: "https://h?" has an empty
/// query, "https://h" has none.
struct UrlComponents {
    std::string scheme;
    std::optional<std::string> userInfo;
    /// The host as written, brackets of an IP literal included; absent when
    /// the address has no authority ("//").
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    /// The address text joined from the pieces.
    std::string text() const;
    /// The host without the brackets of an IP literal.
    std::optional<std::string> hostWithoutBrackets() const;

    bool operator==(const UrlComponents&) const = default;
};

/// Splits an absolute address. None when the text has no scheme, holds
/// characters that an address cannot carry (space, controls, non-ASCII),
/// an invalid percent escape, an unclosed IP literal or a non-numeric port.
std::optional<UrlComponents> split(std::string_view text);

/// Whether the HTTP transport (libcurl's URL parser, which every request
/// goes through) accepts the address as it is.
bool isAcceptedByTransport(std::string_view text);

/// Replaces percent escapes by the bytes they encode; none when an escape is
/// invalid ("%" not followed by two hexadecimal digits).
std::optional<std::string> percentDecode(std::string_view text);

/// The 16 bytes of a textual IPv6 address (inet_pton's AF_INET6 rules: no
/// brackets, no zone); none when the text is not one.
std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view text);

}  // namespace nadrel::url

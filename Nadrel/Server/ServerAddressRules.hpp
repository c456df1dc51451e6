#pragma once

#include "Nadrel/Library/NadrelServer.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel {

// The rules a typed or saved server address passes before any request:
// one normalisation (so "https://host/rest" and "https://host" name the same
// server) and one transport rule (plain HTTP only towards an IP literal on a
// local network; HTTPS for the public address). Failures are the server
// client's NavidromeError cases invalidServerURL and insecureServerURL.
//
// An address carrying user information ("https://user:secret@host/") is
// refused as invalidServerURL: the server identifier is formed from the
// address, so a password there would spread into the connection file, the
// settings, every database row, file names, keychain accounts and logs.

/// Trims the text, requires an http or https address with a host, no user
/// information and no empty port ("host:"), drops query and fragment and
/// trailing "rest" path segments. Scheme, host and port keep their spelling.
/// Normalising a normalised address gives it back unchanged. Throws
/// NavidromeError (invalidServerURL).
std::string normalizeServerURL(std::string_view text);

/// None for an absent or blank text; otherwise the normalised address,
/// which must use https. Throws NavidromeError (invalidServerURL,
/// insecureServerURL).
std::optional<std::string> normalizePublicServerURL(const std::optional<std::string>& text);

/// Whether the host (as written in an address, brackets and zone allowed)
/// is an IPv4 or IPv6 literal in a local range. Host names, "localhost"
/// included, are not.
bool isExplicitLocalAddress(const std::optional<std::string>& host);

/// ::1, fc00::/7 and fe80::/10.
bool isLocalIPv6Address(const std::array<std::uint8_t, 16>& address) noexcept;

/// The transport rule for a server about to be used. Throws NavidromeError:
/// insecureServerURL for plain HTTP towards anything but a local IP literal,
/// or a public address that is not https; invalidServerURL for an address
/// with user information.
void checkServerTransportSecurity(const NadrelServer& server);

/// Whether an address text carries user information ("user@", "user:pw@").
bool carriesUserInfo(std::string_view address);

/// Whether any address of the server (identifier included, which is formed
/// from the base address) carries user information.
bool serverCarriesUserInfo(const NadrelServer& server);

}  // namespace nadrel

#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel {

/// The Last.fm rows of the About section: the account line, the Connect
/// button, the hint while the user authorises, and the error line of a
/// failed attempt. Their literal English texts are not interface-table keys.
struct LastFMAccountRows {
    enum class State { notConnected, authorizing, connected };

    static constexpr std::string_view kHeading = "Last.fm";
    static constexpr std::string_view kNotConnected = "Not connected";
    static constexpr std::string_view kConnectedAs = "Connected as ";
    static constexpr std::string_view kAuthorizing = "Authorizing\u2026";
    static constexpr std::string_view kHint =
        "Approve Nadrel on Last.fm, then close the authorization window to finish connecting.";

    State state = State::notConnected;
    /// "Connected as <name>" or "Not connected".
    std::string detail;
    /// The Connect button is shown (not connected) and pressable (not
    /// authorising).
    bool connectEnabled = true;
    /// The hint shows while an attempt runs, also once the account has
    /// switched to connected.
    bool showsHint = false;

    /// Connected needs both a session key and a name; a key alone reads as
    /// not connected.
    static LastFMAccountRows make(bool hasSessionKey, const std::optional<std::string>& username, bool isConnecting);

    /// The red line for a failed Connect, none for a cancelled login (the
    /// attempt was stopped, or the user closed the authorisation page
    /// without the pending token completing the link). URL parameters that
    /// carry secrets (token, session key, ...) are redacted.
    static std::optional<std::string> connectFailureText(std::exception_ptr failure, bool closedByUser);

    /// The red line for a Remove whose keyring delete failed.
    static std::string removeFailureText(const std::exception& error);
};

}  // namespace nadrel

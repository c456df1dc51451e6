/*
 * Turns the state of the Last.fm link into row texts and flags, and failed attempts into display
 * text. Exception messages pass through redactSecrets before they are returned.
 */
#include "Nadrel/Presenters/LastFMAccountRows.hpp"

#include "Platform/Errors/Error.hpp"
#include "Platform/Log/Redaction.hpp"

namespace nadrel {

LastFMAccountRows LastFMAccountRows::make(bool hasSessionKey, const std::optional<std::string>& username,
                                          bool isConnecting) {
    LastFMAccountRows rows;
    const bool connected = hasSessionKey && username.has_value();
    if (connected) {
        rows.state = State::connected;
        rows.detail = std::string(kConnectedAs) + *username;
    } else {
        // Reached only when not connected, so an attempt made while connected leaves the state at
        // connected; the button and hint flags follow isConnecting in either case.
        rows.state = isConnecting ? State::authorizing : State::notConnected;
        rows.detail = std::string(kNotConnected);
    }
    rows.connectEnabled = !isConnecting;
    rows.showsHint = isConnecting;
    return rows;
}

std::optional<std::string> LastFMAccountRows::connectFailureText(std::exception_ptr failure, bool closedByUser) {
    if (!failure) return std::nullopt;
    try {
        // Rethrowing gives access to the stored exception's type. Handlers are tried in order, so
        // the cancellation one must stay ahead of the general ones.
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return std::nullopt;
    } catch (const std::exception& error) {
        // The page was closed and the pending token could not finish the
        // link: the login was cancelled, which is not an error to show.
        if (closedByUser) return std::nullopt;
        return redactSecrets(error.what());
    } catch (...) {
        if (closedByUser) return std::nullopt;
        // An object not derived from std::exception offers no what(), hence the fixed text.
        return std::string("Last.fm error");
    }
}

std::string LastFMAccountRows::removeFailureText(const std::exception& error) { return redactSecrets(error.what()); }

}  // namespace nadrel

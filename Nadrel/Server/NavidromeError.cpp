/*
 * Builds the server client's error values through one private constructor. Each factory picks a
 * case, writes the readable description and stores the bare payload beside it. Text and code are
 * slots shared between the cases, so a reader checks errorCase() before choosing an accessor.
 */
#include "Nadrel/Server/NavidromeError.hpp"

#include <utility>

namespace nadrel {

namespace {
// An exception_ptr cannot be inspected directly, so the error is rethrown and caught to read its
// text. The null check comes first because rethrowing a null pointer is not allowed.
std::string describe(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}
}  // namespace

// The description goes to the base class, while text keeps the payload without the sentence around
// it, such as "getAlbum.view".
NavidromeError::NavidromeError(Case errorCase, std::string description, std::string text,
                               std::optional<std::int64_t> code, std::exception_ptr underlying)
    : Error(std::move(description)),
      case_(errorCase),
      text_(std::move(text)),
      code_(code),
      underlying_(std::move(underlying)) {}

NavidromeError NavidromeError::network(std::exception_ptr transportError) {
    // The text must be taken before transportError is moved into the new error.
    std::string detail = describe(transportError);
    return NavidromeError(Case::network,
                          "Cannot reach Navidrome. Check the LAN/Public URL, the network connection and any "
                          "firewall that could block Nadrel. (" +
                              detail + ")",
                          detail, std::nullopt, std::move(transportError));
}

NavidromeError NavidromeError::serverTimedOut(std::string endpoint) {
    // The description is built first because endpoint is moved away in the next statement; the
    // other factories that embed their argument keep the same order.
    std::string description = "Navidrome was reached but did not answer " + endpoint + " in time.";
    return NavidromeError(Case::serverTimedOut, std::move(description), std::move(endpoint));
}

NavidromeError NavidromeError::unsupportedCapability(std::string extensionName) {
    std::string description = "This server does not advertise the OpenSubsonic " + extensionName + " capability.";
    return NavidromeError(Case::unsupportedCapability, std::move(description), std::move(extensionName));
}

NavidromeError NavidromeError::semantic(std::optional<std::int64_t> code, std::string message) {
    // The server's message is both description and payload, so one copy is needed before the move.
    std::string description = message;
    return NavidromeError(Case::semantic, std::move(description), std::move(message), code);
}

NavidromeError NavidromeError::http(int statusCode) {
    // The status travels in the code slot, where statusCode() reads it back; the text stays empty.
    return NavidromeError(Case::http, "Server returned HTTP " + std::to_string(statusCode) + ".", {}, statusCode);
}

NavidromeError NavidromeError::redirectedElsewhere(int statusCode, std::string origin) {
    std::string description = "The server redirected to another address (" + origin + ").";
    // Shares its case with http(), but the origin fills the text. So http(302) and a redirect with
    // status 302 to a named origin do not compare equal.
    return NavidromeError(Case::http, std::move(description), std::move(origin), statusCode);
}

NavidromeError NavidromeError::decoding(std::string detail) {
    std::string description = "Navidrome response format was unexpected: " + detail;
    return NavidromeError(Case::decoding, std::move(description), std::move(detail));
}

NavidromeError NavidromeError::invalidServerURL() {
    // Without a payload, two errors of this case compare equal.
    return NavidromeError(Case::invalidServerURL, "The server address is invalid.");
}

NavidromeError NavidromeError::insecureServerURL() {
    return NavidromeError(Case::insecureServerURL,
                          "HTTP is allowed only for an explicit local IP address. Use HTTPS for hostnames and public "
                          "servers.");
}

NavidromeError NavidromeError::invalidCredentials() {
    return NavidromeError(Case::invalidCredentials, "Navidrome rejected these credentials.");
}

NavidromeError NavidromeError::malformedResponse() {
    return NavidromeError(Case::malformedResponse, "Navidrome returned an unreadable response.");
}

}  // namespace nadrel

#pragma once

#include "Platform/Errors/Error.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace nadrel {

/// The server client's error. Each case has one fixed English text (the
/// description); the payload accessors are meaningful only for their case.
class NavidromeError final : public Error {
public:
    enum class Case {
        network,                // transport failure other than cancellation or a server time-out
        serverTimedOut,         // time-out after the connection was established
        unsupportedCapability,  // the server lacks an OpenSubsonic extension
        semantic,               // the server refused the request in its reply
        http,                   // HTTP status outside 200-299
        decoding,               // the reply did not decode
        invalidServerURL,
        insecureServerURL,
        invalidCredentials,     // refused with error code 40
        malformedResponse,      // not an HTTP response
    };

    /// `transportError` is the failure exactly as the HTTP layer reported it.
    static NavidromeError network(std::exception_ptr transportError);
    static NavidromeError serverTimedOut(std::string endpoint);
    static NavidromeError unsupportedCapability(std::string extensionName);
    static NavidromeError semantic(std::optional<std::int64_t> code, std::string message);
    static NavidromeError http(int statusCode);
    /// A redirect the client does not follow because it leads to another
    /// origin (case http, with the redirect's status); `origin` has no path or query.
    static NavidromeError redirectedElsewhere(int statusCode, std::string origin);
    static NavidromeError decoding(std::string detail);
    static NavidromeError invalidServerURL();
    static NavidromeError insecureServerURL();
    static NavidromeError invalidCredentials();
    static NavidromeError malformedResponse();

    Case errorCase() const noexcept { return case_; }

    /// network: the underlying transport error and its description.
    std::exception_ptr underlyingError() const noexcept { return underlying_; }
    const std::string& underlyingDescription() const noexcept { return text_; }
    /// serverTimedOut: the endpoint name.
    const std::string& endpoint() const noexcept { return text_; }
    /// unsupportedCapability: the extension name.
    const std::string& extensionName() const noexcept { return text_; }
    /// semantic: the server's error code, if any, and the message.
    std::optional<std::int64_t> semanticCode() const noexcept { return code_; }
    const std::string& message() const noexcept { return text_; }
    /// http: the status code.
    int statusCode() const noexcept { return static_cast<int>(code_.value_or(0)); }
    /// decoding: the text after "Navidrome response format was unexpected: ".
    const std::string& decodingDetail() const noexcept { return text_; }

    /// Same case and payload (a network error compares by its description).
    bool operator==(const NavidromeError& other) const noexcept {
        return case_ == other.case_ && text_ == other.text_ && code_ == other.code_;
    }

private:
    NavidromeError(Case errorCase, std::string description, std::string text = {},
                   std::optional<std::int64_t> code = std::nullopt, std::exception_ptr underlying = nullptr);

    Case case_;
    std::string text_;
    std::optional<std::int64_t> code_;
    std::exception_ptr underlying_;
};

}  // namespace nadrel

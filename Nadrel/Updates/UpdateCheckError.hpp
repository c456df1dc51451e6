#pragma once

#include "Platform/Errors/Error.hpp"

#include <string>

namespace nadrel {

/// Why an update check was aborted. Each case has a numeric code for the
/// "update" log line: transport failures keep their URL error code
/// (-1001 time-out, -1103 feed too large, ...), an unexpected HTTP status is
/// that status, the rest have fixed codes.
class UpdateCheckError final : public Error {
public:
    enum class Case {
        notConfigured,     // 1001
        insecureAddress,   // 1002: not https (plain http only to loopback where allowed)
        redirected,        // 1003: a redirect the session did not follow (another origin, http)
        httpStatus,        // the status itself
        transport,         // the URL error code
        badSignature,      // 1004: missing, not base64 of 64 bytes, or not valid for the feed and key
        badPublicKey,      // 1005: the build's key is not base64 of 32 bytes
        malformedFeed,     // 1006: not XML, a document type, too complex, or no usable release
    };

    static UpdateCheckError notConfigured() { return UpdateCheckError(Case::notConfigured, 1001); }
    static UpdateCheckError insecureAddress() { return UpdateCheckError(Case::insecureAddress, 1002); }
    static UpdateCheckError redirected() { return UpdateCheckError(Case::redirected, 1003); }
    static UpdateCheckError httpStatus(int status) { return UpdateCheckError(Case::httpStatus, status); }
    static UpdateCheckError transport(int urlErrorCode) { return UpdateCheckError(Case::transport, urlErrorCode); }
    static UpdateCheckError badSignature() { return UpdateCheckError(Case::badSignature, 1004); }
    static UpdateCheckError badPublicKey() { return UpdateCheckError(Case::badPublicKey, 1005); }
    static UpdateCheckError malformedFeed() { return UpdateCheckError(Case::malformedFeed, 1006); }

    Case errorCase() const noexcept { return case_; }
    int code() const noexcept { return code_; }

private:
    UpdateCheckError(Case errorCase, int code);
    Case case_;
    int code_;
};

}  // namespace nadrel

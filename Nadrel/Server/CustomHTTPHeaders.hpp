#pragma once

#include "Platform/Errors/Error.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <map>
#include <string>

namespace nadrel::http {
class HttpRequest;
}

namespace nadrel {

/// Extra header fields the user asked to send with every request to one
/// server (for a reverse proxy or an access gateway). Names are unique
/// without regard to case.
class CustomHTTPHeaders {
public:
    /// invalidHeader(name): "The custom HTTP header " + name + " is not allowed."
    class Error final : public nadrel::Error {
    public:
        enum class Case { invalidHeader };
        static Error invalidHeader(std::string name);
        Case errorCase() const noexcept { return Case::invalidHeader; }
        /// The offending name after trimming (may be empty).
        const std::string& name() const noexcept { return name_; }

    private:
        explicit Error(std::string name);
        std::string name_;
    };

    using Values = std::map<std::string, std::string>;

    CustomHTTPHeaders() = default;

    /// Checks entered headers: each name is trimmed and must be a non-empty
    /// HTTP token that is not reserved ("host", "range", "content-length",
    /// "content-type", "connection", "transfer-encoding", "expect") nor a
    /// duplicate without regard to case; a value must be well-formed UTF-8
    /// without CR, LF or NUL.
    /// Names keep the case as typed, values are kept exactly.
    /// Throws Error (invalidHeader) on the first entry that breaks a rule;
    /// nothing is kept then.
    static CustomHTTPHeaders validating(const Values& entered);

    /// Headers as stored, not checked again (the JSON form's reader).
    static CustomHTTPHeaders unchecked(Values values) {
        CustomHTTPHeaders headers;
        headers.values_ = std::move(values);
        return headers;
    }

    const Values& values() const noexcept { return values_; }
    bool empty() const noexcept { return values_.empty(); }

    /// Sets every entry on the request, replacing a field of the same name.
    /// Stored entries were not checked when read back, so each is checked
    /// again for what could break or smuggle a header line (a name that is
    /// not a token or is reserved, a value with CR, LF or NUL).
    /// Throws Error (invalidHeader) before touching the request when one fails.
    void apply(http::HttpRequest& request) const;

    bool operator==(const CustomHTTPHeaders&) const = default;

private:
    Values values_;
};

/// JSON form {"values": {name: value, ...}}; "values" is required.
void to_json(json::Json& out, const CustomHTTPHeaders& headers);
void from_json(const json::Json& in, CustomHTTPHeaders& headers);

}  // namespace nadrel

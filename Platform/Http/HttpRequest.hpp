#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nadrel::http {

/// One header line of a request or response, spelled as given.
struct HeaderField {
    std::string name;
    std::string value;
    bool operator==(const HeaderField&) const = default;
};

/// Case-insensitive ASCII comparison, as HTTP compares field names.
bool headerNamesEqual(std::string_view a, std::string_view b) noexcept;

/// A request as the caller prepares it. The time-out is an idle time-out:
/// the longest wait for the connection to be made or for the next bytes to
/// move, never a limit on the whole transfer.
class HttpRequest {
public:
    HttpRequest() = default;
    explicit HttpRequest(std::string url, double timeoutSeconds = 60.0)
        : url_(std::move(url)), timeoutSeconds_(timeoutSeconds) {}

    const std::string& url() const noexcept { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }

    /// "GET" unless set.
    const std::string& method() const noexcept { return method_; }
    void setMethod(std::string method) { method_ = std::move(method); }

    double timeoutSeconds() const noexcept { return timeoutSeconds_; }
    void setTimeoutSeconds(double seconds) noexcept { timeoutSeconds_ = seconds; }

    const std::string& body() const noexcept { return body_; }
    void setBody(std::string body) { body_ = std::move(body); }

    /// Sets a header field, replacing any field of the same name (whatever
    /// its letter case). The name and value are sent as given; callers that
    /// take them from outside check them first (CustomHTTPHeaders does).
    void setHeader(std::string name, std::string value);
    std::optional<std::string> header(std::string_view name) const;
    const std::vector<HeaderField>& headers() const noexcept { return headers_; }

private:
    std::string url_;
    std::string method_ = "GET";
    double timeoutSeconds_ = 60.0;
    std::string body_;
    std::vector<HeaderField> headers_;
};

}  // namespace nadrel::http

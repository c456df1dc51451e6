#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nadrel::http {

/// The parts of an absolute http or https address, edited and put back
/// together (libcurl's URL parser underneath). A value; copies are deep.
class UrlComponents {
public:
    /// None unless the text is an absolute http/https URL with a host.
    static std::optional<UrlComponents> parse(std::string_view text);

    UrlComponents(const UrlComponents& other);
    UrlComponents& operator=(const UrlComponents& other);
    UrlComponents(UrlComponents&&) noexcept;
    UrlComponents& operator=(UrlComponents&&) noexcept;
    ~UrlComponents();

    std::string scheme() const;
    std::string host() const;
    /// The path as written (percent-encoded), "/" at least.
    std::string path() const;
    /// `encodedPath` must already be percent-encoded where needed.
    bool setPath(const std::string& encodedPath);
    /// Replaces the whole query; names and values are percent-encoded here
    /// (everything but unreserved characters).
    bool setQueryItems(const std::vector<std::pair<std::string, std::string>>& items);
    void removeFragment();
    std::optional<std::string> text() const;

private:
    struct Handle;
    explicit UrlComponents(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

/// RFC 3986 percent-encoding of everything but A-Z a-z 0-9 - . _ ~
std::string percentEncode(std::string_view text);

}  // namespace nadrel::http

/*
 * Keeps one libcurl URL handle per object and routes each read and edit through it, so libcurl
 * does the splitting and rebuilding. parse admits a handle only after checking scheme and host;
 * the setters then change it in place and text puts the address together again. Copies duplicate
 * the handle, while a move leaves the source with none, so a moved-from object may only be
 * assigned to or destroyed.
 */
#include "Platform/Http/UrlComponents.hpp"

#include "Platform/Text/PercentEncoding.hpp"

#include <curl/curl.h>

namespace nadrel::http {

struct UrlComponents::Handle {
    CURLU* url;
    explicit Handle(CURLU* u) : url(u) {}
    ~Handle() { curl_url_cleanup(url); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // libcurl allocates the string it hands back, so it is copied and then released with
    // curl_free. A part the address lacks comes back as an error code and gives nullopt.
    std::optional<std::string> get(CURLUPart part) const {
        char* value = nullptr;
        if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    }
};

UrlComponents::UrlComponents(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
UrlComponents::UrlComponents(const UrlComponents& other)
    : handle_(std::make_unique<Handle>(curl_url_dup(other.handle_->url))) {}
UrlComponents& UrlComponents::operator=(const UrlComponents& other) {
    if (this != &other) handle_ = std::make_unique<Handle>(curl_url_dup(other.handle_->url));
    return *this;
}
UrlComponents::UrlComponents(UrlComponents&&) noexcept = default;
UrlComponents& UrlComponents::operator=(UrlComponents&&) noexcept = default;
UrlComponents::~UrlComponents() = default;

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) {
    CURLU* raw = curl_url();
    if (!raw) return std::nullopt;
    // Takes ownership before the checks below, so each early return frees the handle.
    auto handle = std::make_unique<Handle>(raw);
    const std::string copy(text);
    // c_str() would end at an embedded NUL and only the text before it would be parsed, so such
    // text is refused first. With flags 0 libcurl guesses no scheme: "example.com/x" fails here.
    if (copy.find('\0') != std::string::npos || curl_url_set(raw, CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    const auto scheme = handle->get(CURLUPART_SCHEME);
    const auto host = handle->get(CURLUPART_HOST);
    // libcurl parses other schemes too, such as ftp.
    if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty()) return std::nullopt;
    return UrlComponents(std::move(handle));
}

std::string UrlComponents::scheme() const { return handle_->get(CURLUPART_SCHEME).value_or(""); }
std::string UrlComponents::host() const { return handle_->get(CURLUPART_HOST).value_or(""); }
std::string UrlComponents::path() const { return handle_->get(CURLUPART_PATH).value_or("/"); }

bool UrlComponents::setPath(const std::string& encodedPath) {
    return curl_url_set(handle_->url, CURLUPART_PATH, encodedPath.c_str(), 0) == CURLUE_OK;
}

bool UrlComponents::setQueryItems(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string query;
    // The items ("a", "x y") and ("b", "1&2") give "a=x%20y&b=1%262"; encoding both sides keeps a
    // '&' or '=' in a value from splitting it.
    for (const auto& [name, value] : items) {
        if (!query.empty()) query += '&';
        query += percentEncode(name) + "=" + percentEncode(value);
    }
    // A null part tells libcurl to remove the query, which is how an empty list clears it.
    return curl_url_set(handle_->url, CURLUPART_QUERY, query.empty() ? nullptr : query.c_str(), 0) == CURLUE_OK;
}

void UrlComponents::removeFragment() { curl_url_set(handle_->url, CURLUPART_FRAGMENT, nullptr, 0); }

std::optional<std::string> UrlComponents::text() const { return handle_->get(CURLUPART_URL); }

std::string percentEncode(std::string_view text) {
    // The test picks the bytes that stay as they are. It works on bytes, not characters, so a
    // UTF-8 "é" becomes %C3%A9.
    return nadrel::text::percentEncoded(text, [](unsigned char byte, std::size_t) {
        return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
               byte == '-' || byte == '.' || byte == '_' || byte == '~';
    });
}

}  // namespace nadrel::http

#pragma once

#include "Platform/Http/HttpRequest.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel::http {

/// The head of an HTTP/1.1 request received from a peer: request line and
/// header fields, without the blank line that ends them. Whatever a peer
/// sends is outside input, so parsing never throws on content and never
/// trusts a length it was given.
struct HttpRequestHead {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<HeaderField> headers;
    /// The announced body length; 0 when no Content-Length was sent.
    std::uint64_t contentLength = 0;
    /// A Transfer-Encoding field was sent (a chunked body, which the
    /// receivers here do not read).
    bool hasTransferEncoding = false;

    std::optional<std::string> header(std::string_view name) const;
    std::string path() const;
    /// Query items, percent-decoded ("+" as a space); a repeated name keeps
    /// its last value.
    std::map<std::string, std::string> query() const;

    /// Parses the bytes before the "\r\n\r\n" that ends a head. None when
    /// the head is malformed: a request line that is not a method of
    /// upper-case letters, a target starting with "/" (or "*") without
    /// control bytes and "HTTP/1.1" or "HTTP/1.0", separated by single
    /// spaces; a header line
    /// without a colon or with an empty name, or a Content-Length that is
    /// not plain decimal digits or does not fit 64 bits (so an empty value,
    /// "abc", "-1" and a 25-digit value are all malformed), or several
    /// Content-Length fields that disagree. Never throws but std::bad_alloc.
    static std::optional<HttpRequestHead> parse(std::string_view head);
};

/// A Content-Length value: decimal digits only, surrounding spaces and tabs
/// allowed; none when empty, not decimal or beyond 64 bits.
std::optional<std::uint64_t> parseContentLength(std::string_view value) noexcept;

/// The reason phrase of a status line answering a request ("Not Found"
/// for 404); "Status" for one without its own here.
std::string_view reasonPhrase(int status) noexcept;

}  // namespace nadrel::http

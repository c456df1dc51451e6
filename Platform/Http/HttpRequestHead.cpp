#include "Platform/Http/HttpRequestHead.hpp"

#include "Platform/Text/HexDigits.hpp"

#include <charconv>

namespace nadrel::http {

namespace {

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && nadrel::text::hexDigitValue(text[i + 1]) >= 0 &&
                   nadrel::text::hexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(nadrel::text::hexDigitValue(text[i + 1]) * 16 + nadrel::text::hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool isMethod(std::string_view method) noexcept {
    if (method.empty()) return false;
    for (const char c : method)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

// Origin form ("/path?query") or the asterisk; no control bytes.
bool isTarget(std::string_view target) noexcept {
    if (target != "*" && !target.starts_with('/')) return false;
    for (const char c : target)
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return false;
    return true;
}

}  // namespace

std::optional<std::string> HttpRequestHead::header(std::string_view name) const {
    for (const auto& field : headers)
        if (headerNamesEqual(field.name, name)) return field.value;
    return std::nullopt;
}

std::string HttpRequestHead::path() const { return target.substr(0, target.find('?')); }

std::map<std::string, std::string> HttpRequestHead::query() const {
    std::map<std::string, std::string> items;
    const auto mark = target.find('?');
    if (mark == std::string::npos) return items;
    std::string_view rest(target);
    rest.remove_prefix(mark + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto item = rest.substr(0, amp);
        const auto eq = item.find('=');
        items[percentDecode(item.substr(0, eq))] =
            eq == std::string_view::npos ? std::string() : percentDecode(item.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

std::optional<std::uint64_t> parseContentLength(std::string_view value) noexcept {
    value = trimmedSpacesAndTabs(value);
    if (value.empty()) return std::nullopt;
    for (const char c : value)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return length;
}

std::optional<HttpRequestHead> HttpRequestHead::parse(std::string_view head) {
    HttpRequestHead request;
    const auto lineEnd = head.find("\r\n");
    const auto requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    if (firstSpace == std::string_view::npos) return std::nullopt;
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos || requestLine.find(' ', secondSpace + 1) != std::string_view::npos)
        return std::nullopt;
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    const auto version = requestLine.substr(secondSpace + 1);
    if (!isMethod(request.method) || !isTarget(request.target) || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return std::nullopt;

    std::optional<std::uint64_t> contentLength;
    std::size_t position = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
        auto next = head.find("\r\n", position);
        if (next == std::string_view::npos) next = head.size();
        const auto line = head.substr(position, next - position);
        position = next + 2;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        const auto name = line.substr(0, colon);
        const auto value = trimmedSpacesAndTabs(line.substr(colon + 1));
        if (headerNamesEqual(name, "Content-Length")) {
            const auto length = parseContentLength(value);
            if (!length || (contentLength && *contentLength != *length)) return std::nullopt;
            contentLength = length;
        } else if (headerNamesEqual(name, "Transfer-Encoding")) {
            request.hasTransferEncoding = true;
        }
        request.headers.push_back({std::string(name), std::string(value)});
    }
    request.contentLength = contentLength.value_or(0);
    return request;
}

std::string_view reasonPhrase(int status) noexcept {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace nadrel::http

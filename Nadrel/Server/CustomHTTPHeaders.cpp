#include "Nadrel/Server/CustomHTTPHeaders.hpp"

#include "Platform/Http/HttpRequest.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <array>
#include <set>
#include <string_view>

namespace nadrel {

namespace {

constexpr std::array<std::string_view, 7> kReservedNames = {
    "host", "range", "content-length", "content-type", "connection", "transfer-encoding", "expect"};

// White space and line breaks as a text editor's trim sees them: ASCII and
// the Unicode space separators, encoded in UTF-8.
constexpr std::array<std::string_view, 19> kUnicodeSpaces = {
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    bool changed = true;
    while (changed && !text.empty()) {
        changed = false;
        if (isAsciiSpace(text.front())) {
            text.remove_prefix(1);
            changed = true;
            continue;
        }
        if (isAsciiSpace(text.back())) {
            text.remove_suffix(1);
            changed = true;
            continue;
        }
        for (auto space : kUnicodeSpaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                changed = true;
            } else if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                changed = true;
            }
        }
    }
    return text;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// RFC 9110 section 5.6.2: a field name is a token. Anything else (":" in
// particular) would let a name carry a second "Name: value" into libcurl.
bool isTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!isTokenChar(c)) return false;
    return true;
}

bool isReserved(std::string_view loweredName) {
    for (auto reserved : kReservedNames)
        if (loweredName == reserved) return true;
    return false;
}

bool valueBreaksLine(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

CustomHTTPHeaders::Error::Error(std::string name)
    : nadrel::Error("The custom HTTP header " + name + " is not allowed."), name_(std::move(name)) {}

CustomHTTPHeaders::Error CustomHTTPHeaders::Error::invalidHeader(std::string name) { return Error(std::move(name)); }

CustomHTTPHeaders CustomHTTPHeaders::validating(const Values& entered) {
    Values accepted;
    std::set<std::string> seen;
    for (const auto& [rawName, value] : entered) {
        const std::string name(trim(rawName));
        const std::string lower = lowered(name);
        if (name.empty()) throw Error::invalidHeader("");
        if (isReserved(lower)) throw Error::invalidHeader(name);
        if (!seen.insert(lower).second) throw Error::invalidHeader(name);
        if (!isToken(name)) throw Error::invalidHeader(name);
        if (valueBreaksLine(value)) throw Error::invalidHeader(name);
        // Stored as JSON text, which replaces ill-formed bytes: another value
        // would be sent after a restart than the one accepted now.
        if (!text::isValidUtf8(value)) throw Error::invalidHeader(name);
        accepted.emplace(name, value);
    }
    return unchecked(std::move(accepted));
}

void CustomHTTPHeaders::apply(http::HttpRequest& request) const {
    for (const auto& [name, value] : values_)
        if (!isToken(name) || isReserved(lowered(name)) || valueBreaksLine(value)) throw Error::invalidHeader(name);
    for (const auto& [name, value] : values_) request.setHeader(name, value);
}

void to_json(json::Json& out, const CustomHTTPHeaders& headers) {
    out = json::Json::object();
    json::put(out, "values", headers.values());
}

void from_json(const json::Json& in, CustomHTTPHeaders& headers) {
    headers = CustomHTTPHeaders::unchecked(json::required<CustomHTTPHeaders::Values>(in, "values"));
}

}  // namespace nadrel

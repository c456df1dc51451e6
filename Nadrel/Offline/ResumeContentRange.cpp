/*
 * Turns a reply's headers into a usable body length and a validator string; both functions are
 * stateless and answer none for a header that is absent or unusable.
 */
#include "Nadrel/Offline/ResumeContentRange.hpp"

#include "Platform/Http/HttpRequestHead.hpp"

#include <limits>
#include <string_view>

namespace nadrel {

std::optional<std::int64_t> expectedContentLength(const http::HttpResponse& response) {
    const auto header = response.header("Content-Length");
    if (!header) return std::nullopt;
    std::string_view value(*header);
    if (value.starts_with('+')) value.remove_prefix(1);
    const auto length = http::parseContentLength(value);
    // Zero counts as unknown, and a length above the signed 64-bit maximum is refused here because
    // the cast below would make it negative.
    if (!length || *length == 0 || *length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(*length);
}

std::optional<std::string> responseValidator(const http::HttpResponse& response) {
    if (auto etag = response.header("ETag"); etag && !etag->empty()) return etag;
    if (auto modified = response.header("Last-Modified"); modified && !modified->empty()) return modified;
    return std::nullopt;
}

}  // namespace nadrel

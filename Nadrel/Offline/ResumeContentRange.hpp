#pragma once

#include "Platform/Http/HttpSession.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace nadrel {

/// A parsed "Content-Range" header of a resumed download: "bytes
/// <start>-<end>/<total>", read leniently (an unknown total is kept as none).
struct ResumeContentRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    /// Absent for "*" or a total that is not a number.
    std::optional<std::int64_t> total;

    bool operator==(const ResumeContentRange&) const = default;
};

/// None for no header or one that does not have the form above (the unit is
/// compared without regard to case; the end must not be below the start).
std::optional<ResumeContentRange> parseResumeContentRange(const std::optional<std::string>& header);

/// The reply's announced body length when above 0: its "Content-Length"
/// (a leading sign allowed).
std::optional<std::int64_t> expectedContentLength(const http::HttpResponse& response);

/// The body's validator: a non-empty "ETag", else a non-empty
/// "Last-Modified", else none.
std::optional<std::string> responseValidator(const http::HttpResponse& response);

}  // namespace nadrel

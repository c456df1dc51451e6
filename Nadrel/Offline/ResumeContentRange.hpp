#pragma once

#include "Platform/Http/HttpSession.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

/// The reply's announced body length when above 0: its "Content-Length"
/// (a leading sign allowed).
std::optional<std::int64_t> expectedContentLength(const http::HttpResponse& response);

/// The body's validator: a non-empty "ETag", else a non-empty
/// "Last-Modified", else none.
std::optional<std::string> responseValidator(const http::HttpResponse& response);

}  // namespace nadrel

#pragma once

#include <cstdint>

namespace nadrel {

/// The kind of the last failure of a byte-range loader: the server answered
/// but not with the asked range (status, Content-Range, start or length), or
/// the HTTP transfer itself failed. The fallback ladder reads it after the
/// player failed on a direct stream.
enum class RangeFailure : std::uint8_t { partialContentUnavailable, transport };

}  // namespace nadrel

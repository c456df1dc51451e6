#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel::http {

/// A "Content-Range" value of a partial reply: "bytes <start>-<end>/<total>",
/// read leniently (the unit in any case, extra spaces, an unknown total).
struct HttpContentRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    /// Absent for "*" or a total that is not a number.
    std::optional<std::int64_t> total;

    /// The bytes the range covers: end - start + 1.
    std::int64_t length() const noexcept { return end - start + 1; }

    /// None for no header or one that does not have the form above: the end
    /// must not be below the start, and numbers beyond 64 bits and an end of
    /// 2^63 - 1 (whose length would not fit) are refused.
    static std::optional<HttpContentRange> parse(const std::optional<std::string>& header);

    bool operator==(const HttpContentRange&) const = default;
};

}  // namespace nadrel::http

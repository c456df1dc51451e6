#include "Nadrel/Playback/ContentRangeHeader.hpp"

#include <limits>
#include <vector>

namespace nadrel {

namespace {

/// Splits once at the first separator that ends a non-empty piece; empty
/// pieces are dropped (so leading separators are skipped), and the rest
/// after the split is the second piece when it is not empty.
std::vector<std::string_view> splitOnce(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t pieceStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != separator) continue;
        if (i == pieceStart) {
            pieceStart = i + 1;
            continue;
        }
        pieces.push_back(text.substr(pieceStart, i - pieceStart));
        pieceStart = i + 1;
        break;
    }
    if (pieceStart < text.size()) pieces.push_back(text.substr(pieceStart));
    return pieces;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate as a negative number so that the 64-bit minimum fits.
    std::int64_t value = 0;
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == kMin) return std::nullopt;
    return -value;
}

bool startsWithBytesUnit(std::string_view value) {
    constexpr std::string_view kUnit = "bytes ";
    if (value.size() < kUnit.size()) return false;
    for (std::size_t i = 0; i < kUnit.size(); ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kUnit[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<ContentRange> parseContentRange(const std::optional<std::string>& value) {
    if (!value || !startsWithBytesUnit(*value)) return std::nullopt;
    const auto rangeAndTotal = splitOnce(std::string_view(*value).substr(6), '/');
    if (rangeAndTotal.size() != 2) return std::nullopt;
    const auto total = decimal(rangeAndTotal[1]);
    if (!total) return std::nullopt;
    const auto bounds = splitOnce(rangeAndTotal[0], '-');
    if (bounds.size() != 2) return std::nullopt;
    const auto start = decimal(bounds[0]);
    const auto end = decimal(bounds[1]);
    if (!start || !end || *end < *start) return std::nullopt;
    // A total that cannot hold the range is not a length of anything.
    if (*total < 0 || *end == std::numeric_limits<std::int64_t>::max() || *total < *end + 1) return std::nullopt;
    return ContentRange{*start, *end, *total};
}

}  // namespace nadrel

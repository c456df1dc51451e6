#include "Platform/Http/HttpContentRange.hpp"

#include <charconv>
#include <limits>
#include <string_view>
#include <vector>

namespace nadrel::http {

namespace {

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto at = text.find(separator, start);
        const auto piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return pieces;
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

bool isBytesUnit(std::string_view word) {
    constexpr std::string_view kBytes = "bytes";
    if (word.size() != kBytes.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
        if (c != kBytes[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<HttpContentRange> HttpContentRange::parse(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    const auto words = splitDroppingEmpty(*header, ' ');
    if (words.size() != 2 || !isBytesUnit(words[0])) return std::nullopt;
    const auto rangeAndTotal = splitDroppingEmpty(words[1], '/');
    if (rangeAndTotal.size() != 2) return std::nullopt;
    const auto bounds = splitDroppingEmpty(rangeAndTotal[0], '-');
    if (bounds.size() != 2) return std::nullopt;
    const auto start = parseDecimal(bounds[0]);
    const auto end = parseDecimal(bounds[1]);
    // The last byte can never be at 2^63 - 1: its length, or the size it
    // implies, would not fit the type.
    if (!start || !end || *end < *start || *end == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return HttpContentRange{*start, *end, parseDecimal(rangeAndTotal[1])};
}

}  // namespace nadrel::http

#include "Nadrel/Offline/ResumeContentRange.hpp"

#include <charconv>
#include <string>
#include <vector>

namespace nadrel {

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

std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::optional<ResumeContentRange> parseResumeContentRange(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    const auto words = splitDroppingEmpty(*header, ' ');
    if (words.size() != 2 || lowered(words[0]) != "bytes") return std::nullopt;
    const auto rangeAndTotal = splitDroppingEmpty(words[1], '/');
    if (rangeAndTotal.size() != 2) return std::nullopt;
    const auto bounds = splitDroppingEmpty(rangeAndTotal[0], '-');
    if (bounds.size() != 2) return std::nullopt;
    const auto start = parseDecimal(bounds[0]);
    const auto end = parseDecimal(bounds[1]);
    if (!start || !end || *end < *start) return std::nullopt;
    return ResumeContentRange{*start, *end, parseDecimal(rangeAndTotal[1])};
}

std::optional<std::int64_t> expectedContentLength(const http::HttpResponse& response) {
    const auto header = response.header("Content-Length");
    if (!header) return std::nullopt;
    const auto value = parseDecimal(*header);
    if (!value || *value <= 0) return std::nullopt;
    return value;
}

std::optional<std::string> responseValidator(const http::HttpResponse& response) {
    if (auto etag = response.header("ETag"); etag && !etag->empty()) return etag;
    if (auto modified = response.header("Last-Modified"); modified && !modified->empty()) return modified;
    return std::nullopt;
}

}  // namespace nadrel

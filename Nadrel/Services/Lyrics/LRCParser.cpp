#include "Nadrel/Services/Lyrics/LRCParser.hpp"

#include "Nadrel/Services/Lyrics/LineBreaks.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace nadrel {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t digitsAt(std::string_view text, std::size_t i) {
    std::size_t n = 0;
    while (i + n < text.size() && isDigit(text[i + n])) ++n;
    return n;
}

// The tag starting at `i` ("[" there), following the expression's
// backtracking: 1-2 minute digits then ":", 2 second digits, then either an
// optional fraction group closed by "]" or "]" at once.
std::optional<LRCTimeTag> tagAt(std::string_view line, std::size_t i) {
    std::size_t j = i + 1;
    const auto minuteDigits = digitsAt(line, j);
    if (minuteDigits < 1 || minuteDigits > 2) return std::nullopt;
    j += minuteDigits;
    if (j >= line.size() || line[j] != ':') return std::nullopt;
    ++j;
    if (digitsAt(line, j) < 2) return std::nullopt;
    LRCTimeTag tag;
    tag.position = i;
    tag.minutes = line.substr(i + 1, minuteDigits);
    tag.seconds = line.substr(j, 2);
    j += 2;
    if (j < line.size() && (line[j] == '.' || line[j] == ':')) {
        const auto fractionDigits = digitsAt(line, j + 1);
        const auto close = j + 1 + fractionDigits;
        if (fractionDigits >= 1 && fractionDigits <= 3 && close < line.size() && line[close] == ']') {
            tag.fraction = line.substr(j + 1, fractionDigits);
            tag.length = close + 1 - i;
            return tag;
        }
    }
    if (j < line.size() && line[j] == ']') {
        tag.length = j + 1 - i;
        return tag;
    }
    return std::nullopt;
}

std::int64_t number(std::string_view digits) {
    std::int64_t value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    return value;
}

bool hasMetadataPrefix(std::string_view text) {
    static constexpr std::array<std::string_view, 5> kPrefixes{"ti:", "ar:", "al:", "by:", "offset:"};
    const auto lower = text::lowercased(text.substr(0, 16));
    return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                       [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

}  // namespace

std::vector<LRCTimeTag> findLRCTimeTags(std::string_view line) {
    std::vector<LRCTimeTag> tags;
    for (std::size_t i = line.find('['); i != std::string_view::npos; i = line.find('[', i)) {
        if (auto tag = tagAt(line, i)) {
            tags.push_back(*tag);
            i += tag->length;
        } else {
            ++i;
        }
    }
    return tags;
}

std::optional<std::int64_t> lrcTagMilliseconds(const LRCTimeTag& tag) {
    if (tag.minutes.empty() || tag.seconds.empty()) return std::nullopt;
    std::int64_t fraction = 0;
    if (tag.fraction && !tag.fraction->empty()) {
        // One digit counts tenths, two hundredths, three thousandths: in
        // whole milliseconds that is exact, so no rounding is left to do.
        static constexpr std::array<std::int64_t, 4> kScale{0, 100, 10, 1};
        fraction = number(*tag.fraction) * kScale[std::min<std::size_t>(tag.fraction->size(), 3)];
    }
    return number(tag.minutes) * 60000 + number(tag.seconds) * 1000 + fraction;
}

std::vector<LyricsDocument::Line> parseLRC(std::string_view text) {
    std::vector<LyricsDocument::Line> lines;
    for (const auto piece : lyrics::splitAtLineBreaks(text)) {
        const auto line = text::trimmingWhitespace(piece);
        if (line.empty()) continue;
        const auto tags = findLRCTimeTags(line);
        if (tags.empty()) continue;
        std::string remainder;
        std::size_t copied = 0;
        for (const auto& tag : tags) {
            remainder.append(line.substr(copied, tag.position - copied));
            copied = tag.position + tag.length;
        }
        remainder.append(line.substr(copied));
        std::string value(text::trimmingWhitespace(remainder));
        if (hasMetadataPrefix(value)) value.clear();
        for (const auto& tag : tags)
            if (const auto start = lrcTagMilliseconds(tag)) lines.push_back({*start, value});
    }
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
        if (*a.startMilliseconds != *b.startMilliseconds) return *a.startMilliseconds < *b.startMilliseconds;
        return text::compareCanonically(a.value, b.value) < 0;
    });
    return lines;
}

}  // namespace nadrel

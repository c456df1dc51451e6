#include "Nadrel/Library/LibrarySearchText.hpp"

#include "Platform/Text/GraphemeClusters.hpp"
#include "Platform/Text/UnicodeScalars.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <algorithm>

namespace nadrel::searchtext {
namespace {

std::vector<std::string> cjkRuns(std::string_view text) { return splitIntoRuns(text, hasNonCJKScalar); }

bool hasCJKScalar(std::string_view text) {
    // Every CJK range lies far above ASCII; most titles stop here.
    if (text::isAscii(text)) return false;
    const std::u32string all = text::scalars(text);
    return std::any_of(all.begin(), all.end(), isCJKScalar);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// Words are separated by whitespace characters; a character is whitespace
// when it starts with a White_Space scalar (so CR LF counts as one).
bool isWhitespaceCharacter(std::string_view character) {
    const std::u32string all = text::scalars(character);
    return !all.empty() && text::isWhitespace(all.front());
}

// The text without control characters (general category Cc) other than the
// whitespace ones, which still separate words. A NUL inside a quoted term
// ends the string early for FTS5 ("unterminated string") and fails the
// search; nothing a user means by a search is a control character. Works on
// bytes so ill-formed UTF-8 passes through as it came.
std::string withoutControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            if (text::isWhitespace(static_cast<char32_t>(byte))) out.push_back(text[i]);
            continue;
        }
        // U+0080..U+009F are C2 80..C2 9F; U+0085 (next line) is whitespace.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F && next != 0x85) {
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

const std::array<ScalarRange, 9>& cjkScalarRanges() noexcept {
    static constexpr std::array<ScalarRange, 9> kRanges{{
        {0x3040, 0x30FF},  // Hiragana and Katakana
        {0x31F0, 0x31FF},  // Katakana Phonetic Extensions
        {0x3400, 0x4DBF},  // CJK Unified Ideographs Extension A
        {0x4E00, 0x9FFF},  // CJK Unified Ideographs
        {0xAC00, 0xD7AF},  // Hangul Syllables
        {0x1100, 0x11FF},  // Hangul Jamo
        {0x3130, 0x318F},  // Hangul Compatibility Jamo
        {0xF900, 0xFAFF},  // CJK Compatibility Ideographs
        {0xFF66, 0xFF9D},  // Halfwidth Katakana
    }};
    return kRanges;
}

bool isCJKScalar(char32_t scalar) noexcept {
    const auto value = static_cast<std::uint32_t>(scalar);
    for (const auto& range : cjkScalarRanges())
        if (value >= range.lower && value <= range.upper) return true;
    return false;
}

bool hasNonCJKScalar(std::string_view character) {
    const std::u32string all = text::scalars(character);
    return std::any_of(all.begin(), all.end(), [](char32_t scalar) { return !isCJKScalar(scalar); });
}

bool breaksPlainRun(std::string_view character) {
    const std::u32string all = text::scalars(character);
    return std::any_of(all.begin(), all.end(),
                       [](char32_t scalar) { return !text::isAlphanumeric(scalar) || isCJKScalar(scalar); });
}

bool hasAlphanumericScalar(std::string_view text) {
    const std::u32string all = text::scalars(text);
    return std::any_of(all.begin(), all.end(), text::isAlphanumeric);
}

std::vector<std::string> splitIntoRuns(std::string_view text, CharacterTest isSeparator) {
    std::vector<std::string> runs;
    std::string current;
    for (const std::string_view character : text::GraphemeClusters::split(text)) {
        if (isSeparator(character)) {
            if (!current.empty()) runs.push_back(std::move(current));
            current.clear();
        } else {
            current += character;
        }
    }
    if (!current.empty()) runs.push_back(std::move(current));
    return runs;
}

std::vector<std::string> cjkUnigramsAndBigrams(std::string_view run) {
    const std::vector<std::string_view> characters = text::GraphemeClusters::split(run);
    std::vector<std::string> pieces;
    pieces.reserve(characters.size() * 2);
    for (const auto character : characters) pieces.emplace_back(character);
    for (std::size_t i = 0; i + 1 < characters.size(); ++i)
        pieces.push_back(std::string(characters[i]) + std::string(characters[i + 1]));
    return pieces;
}

std::string searchIndexText(std::string_view text) {
    // Without a CJK scalar there is no CJK run; most titles end here without
    // being segmented.
    if (!hasCJKScalar(text)) return std::string(text);
    std::vector<std::string> tokens;
    for (const auto& run : cjkRuns(text)) {
        auto pieces = cjkUnigramsAndBigrams(run);
        tokens.insert(tokens.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
    }
    if (tokens.empty()) return std::string(text);
    return std::string(text) + " " + joined(tokens, " ");
}

std::string quotedTerm(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::vector<std::string> ftsMatchQuery(std::string_view typed) {
    const std::string text = withoutControlCharacters(typed);
    std::vector<std::string> terms;
    for (const auto& word : splitIntoRuns(text, isWhitespaceCharacter)) {
        const std::vector<std::string> runs = hasCJKScalar(word) ? cjkRuns(word) : std::vector<std::string>{};
        if (!runs.empty()) {
            for (const auto& run : runs) {
                const std::vector<std::string_view> characters = text::GraphemeClusters::split(run);
                if (characters.size() == 1) {
                    terms.push_back(quotedTerm(characters.front()));
                    continue;
                }
                for (std::size_t i = 0; i + 1 < characters.size(); ++i)
                    terms.push_back(quotedTerm(std::string(characters[i]) + std::string(characters[i + 1])));
            }
            for (const auto& plain : splitIntoRuns(word, breaksPlainRun)) terms.push_back(quotedTerm(plain) + "*");
        } else if (hasAlphanumericScalar(word)) {
            terms.push_back(quotedTerm(word) + "*");
        }
    }
    return terms;
}

}  // namespace nadrel::searchtext

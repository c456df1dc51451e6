#include "Platform/Log/Redaction.hpp"

#include "Platform/Text/WordCharacter.hpp"

#include <array>

namespace nadrel {
namespace {

// A hand-written matcher rather than std::regex: redaction runs on every log
// line, and std::regex costs microseconds per line. It follows the regular
// expressions' semantics exactly (ICU \b, \s and case-insensitive literals).

struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// Decodes one UTF-8 sequence; malformed bytes decode as themselves (length 1)
// so the scan always moves forward.
Decoded decodeAt(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return {b0, 1};
    auto continuation = [&](std::size_t k) {
        return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    };
    auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F); };
    if ((b0 & 0xE0) == 0xC0 && continuation(1)) return {(char32_t(b0 & 0x1F) << 6) | byte(1), 2};
    if ((b0 & 0xF0) == 0xE0 && continuation(1) && continuation(2))
        return {(char32_t(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2), 3};
    if ((b0 & 0xF8) == 0xF0 && continuation(1) && continuation(2) && continuation(3))
        return {(char32_t(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3), 4};
    return {0xFFFD, 1};
}

// The code point that ends just before byte `i`.
char32_t codePointBefore(std::string_view text, std::size_t i) {
    std::size_t start = i - 1;
    while (start > 0 && i - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto decoded = decodeAt(text, start);
    return start + decoded.length == i ? decoded.codePoint : 0xFFFD;
}

inline bool isAsciiWordCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool boundaryBefore(std::string_view text, std::size_t i) {
    // Every key word starts with a word character, so the boundary needs a
    // non-word character (or the start) before it.
    if (i == 0) return true;
    const auto previous = static_cast<unsigned char>(text[i - 1]);
    if (previous < 0x80) return !isAsciiWordCharacter(previous);
    return !text::isWordCharacter(codePointBefore(text, i));
}

// Length of the white-space run at i (0 when none).
std::size_t whiteSpaceAt(std::string_view text, std::size_t i) {
    if (i >= text.size()) return 0;
    if (const auto c = static_cast<unsigned char>(text[i]); c < 0x80) {
        return (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') ? 1 : 0;
    }
    const auto decoded = decodeAt(text, i);
    return text::isRegexWhiteSpace(decoded.codePoint) ? decoded.length : 0;
}

std::size_t skipWhiteSpace(std::string_view text, std::size_t i) {
    while (std::size_t n = whiteSpaceAt(text, i)) i += n;
    return i;
}

bool startsWithIgnoringCase(std::string_view text, std::size_t i, std::string_view word) {
    if (text.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        char c = text[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[k]) return false;
    }
    return true;
}

bool isTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '~' || c == '+' || c == '/' || c == '=' || c == '-';
}

// Both passes copy unchanged runs in bulk and touch the output only where a
// match is replaced.
std::string redactBearer(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c != 'b' && c != 'B') || !startsWithIgnoringCase(text, i, "bearer") || !boundaryBefore(text, i)) continue;
        const std::size_t afterSpace = skipWhiteSpace(text, i + 6);
        if (afterSpace == i + 6) continue;
        std::size_t end = afterSpace;
        while (end < text.size() && isTokenCharacter(text[end])) ++end;
        if (end == afterSpace) continue;
        if (out.empty()) out.reserve(text.size());
        out.append(text.substr(copied, i - copied));
        out += "Bearer <redacted>";
        copied = end;
        i = end - 1;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

constexpr std::array<std::string_view, 10> kKeyWords{
    "authorization", "cookie", "password", "token", "authtoken", "sessionkey", "sk", "t", "s", "u"};

bool isValueEnd(std::string_view text, std::size_t i) {
    const char c = text[i];
    return c == '&' || c == ',' || c == ';' || whiteSpaceAt(text, i) > 0;
}

// Length of the key-and-value match at i for `word`, or 0.
std::size_t matchPair(std::string_view text, std::size_t i, std::string_view word) {
    if (!startsWithIgnoringCase(text, i, word)) return 0;
    std::size_t j = skipWhiteSpace(text, i + word.size());
    if (j >= text.size() || (text[j] != ':' && text[j] != '=')) return 0;
    j = skipWhiteSpace(text, j + 1);
    std::size_t end = j;
    while (end < text.size() && !isValueEnd(text, end)) end += decodeAt(text, end).length;
    return end > j ? end - i : 0;
}

bool mayStartKeyWord(char c) {
    switch (c | 0x20) {
        case 'a': case 'c': case 'p': case 't': case 's': case 'u': return true;
        default: return false;
    }
}

std::string redactPairs(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    bool replaced = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!mayStartKeyWord(text[i]) || !boundaryBefore(text, i)) continue;
        for (auto word : kKeyWords) {
            if (std::size_t length = matchPair(text, i, word)) {
                if (!replaced) out.reserve(text.size());
                replaced = true;
                out.append(text.substr(copied, i - copied));
                out.append(text.substr(i, word.size()));
                out += "=<redacted>";
                copied = i + length;
                i = copied - 1;
                break;
            }
        }
    }
    if (!replaced) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string redactSecrets(std::string_view text) { return redactPairs(redactBearer(text)); }

}  // namespace nadrel

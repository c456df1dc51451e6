#include "SorvanCore/LibrarySearch/SVCoreSearchText.hpp"

#include "Platform/Text/CaseInsensitiveCollation.hpp"
#include "Platform/Text/Folding.hpp"
#include "Platform/Text/GraphemeClusters.hpp"
#include "Platform/Text/UnicodeScalars.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace sorvan::librarysearch {
namespace {

constexpr std::size_t kPrefixKeyCharacters = 3;

bool isAsciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Whether folding ASCII in the current locale is plain lower-casing; not in
// Turkish or Azerbaijani, where "I" folds to a dotless "ı".
bool asciiFoldsPlainly() {
    thread_local const bool plain = nadrel::text::foldingCaseAndDiacritics("I") == "i";
    return plain;
}

// Most library texts are ASCII. Among ASCII characters the categories L, M
// and N hold only letters and digits, and (see asciiFoldsPlainly) folding is
// plain lower-casing, so this gives what the general path gives without a
// trip through ICU.
std::string normalizeAscii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!isAsciiAlphanumeric(c)) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !out.empty()) out += ' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

// The byte length of the UTF-8 sequence led by `lead`. The text comes from
// ICU's UTF-8 conversion, so it is well-formed.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

char32_t decodeScalar(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
    switch (sequence.size()) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

}  // namespace

std::string normalizeSearchText(std::string_view text) {
    if (nadrel::text::isAscii(text) && asciiFoldsPlainly()) return normalizeAscii(text);
    const std::string folded = nadrel::text::lowercased(nadrel::text::foldingCaseAndDiacritics(text));
    std::string out;
    out.reserve(folded.size());
    bool pendingSpace = false;
    for (std::size_t offset = 0; offset < folded.size();) {
        const std::size_t length =
            std::min(sequenceLength(static_cast<unsigned char>(folded[offset])), folded.size() - offset);
        const std::string_view sequence(folded.data() + offset, length);
        offset += length;
        // Everything outside L, M and N, white space included, becomes a
        // separator; runs of separators collapse into one space.
        if (!nadrel::text::isAlphanumeric(decodeScalar(sequence))) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !out.empty()) out += ' ';
        pendingSpace = false;
        out += sequence;
    }
    return out;
}

std::vector<std::string_view> searchTokens(std::string_view normalized) {
    std::vector<std::string_view> tokens;
    std::size_t begin = 0;
    while (begin < normalized.size()) {
        std::size_t end = normalized.find(' ', begin);
        if (end == std::string_view::npos) end = normalized.size();
        if (end > begin) tokens.push_back(normalized.substr(begin, end - begin));
        begin = end + 1;
    }
    return tokens;
}

std::string_view prefixKey(std::string_view token) {
    return token.substr(0, nadrel::text::GraphemeClusters::prefixLength(token, kPrefixKeyCharacters));
}

std::string tieBreakText(std::string_view raw) { return nadrel::text::foldingCaseAndDiacritics(raw); }

std::string tieBreakSortKey(std::string_view tiebreaker) {
    return nadrel::text::localizedCaseInsensitiveSortKey(tiebreaker);
}

bool containsNonASCII(std::string_view token) noexcept { return !nadrel::text::isAscii(token); }

}  // namespace sorvan::librarysearch

/*
 * Maps metadata fields to tag types and raw values to tag names. tagValues is the entry for a
 * fact: it turns a plausible year into a decade and sends everything else to splitValues, which
 * passes each piece through canonicalName. canonicalKey starts from the same canonical form, so
 * spellings that share a name share a key, and with it a tag identifier for a given type and
 * taxonomy version.
 */
#include "MusicKnowledgeCore/KnowledgeNormalization.hpp"

#include "Platform/Text/GraphemeClusters.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

namespace nadrel::knowledge::KnowledgeNormalization {
namespace {

constexpr std::string_view kEnDash = "\u2013";
constexpr std::string_view kNonBreakingHyphen = "\u2011";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement is not scanned again. `from`
    // must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A whole decimal number with an optional sign and ASCII digits only, within
// the signed 64-bit range.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // A lone sign ends here. A second sign, as in "+-5", fails the digit check below.
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes a minus sign but not a plus sign.
    const std::string_view parsed = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    // Digits alone do not ensure a fit: a number beyond 64 bits reports an error and counts as no
    // number.
    if (error != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
    return value;
}

}  // namespace

KnowledgeTagType tagType(std::string_view field) {
    // Several fields may share a type. Names must be stored in lower case, since the looked-up
    // name is lowered first: " Release-Type " is found, "release type" is not and gives `other`.
    static const std::pair<std::string_view, KnowledgeTagType> kTable[] = {
        {"genre", KnowledgeTagType::genre},
        {"style", KnowledgeTagType::style},
        {"mood", KnowledgeTagType::mood},
        {"scene", KnowledgeTagType::scene},
        {"culture", KnowledgeTagType::scene},
        {"context", KnowledgeTagType::context},
        {"theme", KnowledgeTagType::theme},
        {"editorial", KnowledgeTagType::editorial},
        {"collection", KnowledgeTagType::editorial},
        {"list", KnowledgeTagType::editorial},
        {"era", KnowledgeTagType::era},
        {"year", KnowledgeTagType::era},
        {"decade", KnowledgeTagType::era},
        {"geography", KnowledgeTagType::geography},
        {"country", KnowledgeTagType::geography},
        {"region", KnowledgeTagType::geography},
        {"language", KnowledgeTagType::language},
        {"instrument", KnowledgeTagType::instrumentation},
        {"instruments", KnowledgeTagType::instrumentation},
        {"instrumentation", KnowledgeTagType::instrumentation},
        {"recording", KnowledgeTagType::recording},
        {"live", KnowledgeTagType::recording},
        {"release-type", KnowledgeTagType::recording},
    };
    const std::string name = text::lowercased(text::trimmingWhitespace(field));
    for (const auto& [known, type] : kTable)
        if (known == name) return type;
    return KnowledgeTagType::other;
}

std::string canonicalName(std::string_view input) {
    // Traced for " post_ROCK–revival": trimming and lowering give "post_rock–revival", the
    // replacements "post rock-revival", and the loop "Post-Rock-Revival".
    std::string text = text::lowercased(text::trimmingWhitespace(input));
    // Going byte by byte is sound in UTF-8, where an ASCII byte is never part of a longer
    // character.
    for (char& c : text)
        if (c == '_') c = ' ';
    replaceAll(text, kEnDash, "-");
    replaceAll(text, kNonBreakingHyphen, "-");

    std::string name;
    name.reserve(text.size());
    std::size_t begin = 0;
    // `<=` lets the last round start at the very end, after a trailing separator or for empty
    // text. The word is then empty and dropped, and `begin` moves past the size.
    while (begin <= text.size()) {
        // Only "-" and the plain space separate words; a tab inside the text stays part of its
        // word. Runs of separators produce empty words, which are skipped, so no doubled "-"
        // appears.
        std::size_t end = text.find_first_of("- ", begin);
        if (end == std::string::npos) end = text.size();
        const std::string_view word = std::string_view(text).substr(begin, end - begin);
        if (!word.empty()) {
            // A length in bytes, covering the whole first cluster, so a letter and its combining
            // accent are not cut apart.
            const std::size_t first = text::GraphemeClusters::firstLength(word);
            if (!name.empty()) name += '-';
            name += text::uppercased(word.substr(0, first));
            name += text::lowercased(word.substr(first));
        }
        begin = end + 1;
    }
    return name;
}

std::string canonicalKey(std::string_view text) { return text::lowercased(canonicalName(text)); }

// "Rock; post_rock,,ROCK" gives "Rock", "Post-Rock", "Rock". The materializer merges the repeat by
// tag identifier.
std::vector<std::string> splitValues(std::string_view rawValue) {
    std::vector<std::string> names;
    std::size_t begin = 0;
    while (begin <= rawValue.size()) {
        std::size_t end = rawValue.find_first_of(",;", begin);
        if (end == std::string_view::npos) end = rawValue.size();
        if (end > begin) {
            std::string name = canonicalName(rawValue.substr(begin, end - begin));
            // A piece of nothing but spaces or hyphens is not empty itself, but its name is.
            if (!name.empty()) names.push_back(std::move(name));
        }
        begin = end + 1;
    }
    return names;
}

std::vector<std::string> tagValues(const SourceFact& fact, KnowledgeTagType type) {
    // The field is checked as well as the type, because "era" and "decade" facts also have type
    // era and must keep their text.
    if (type == KnowledgeTagType::era && text::lowercased(text::trimmingWhitespace(fact.field)) == "year") {
        // 2999 / 10 * 10 is 2990 in whole-number division, giving "2990s". A "decade" fact reading
        // "1990S" normalizes to "1990s" and so meets the tag of the year 1994.
        if (const auto year = wholeNumber(text::trimmingWhitespace(fact.rawValue)); year && *year >= 1000 && *year <= 2999)
            return {std::to_string(*year / 10 * 10) + "s"};
    }
    // Also takes years that are out of range or not plain numbers: "c. 1994" becomes "C.-1994".
    return splitValues(fact.rawValue);
}

}  // namespace nadrel::knowledge::KnowledgeNormalization

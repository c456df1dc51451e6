/*
 * Looks up interface texts by language, picks plural forms and chooses the language to start with.
 * Every language has a row of facts and a lazily built table, both reached through its index. A
 * lookup tries the language's own table, then English, then the key's name; countText builds on
 * that lookup, splitting the text into variants and filling in the number. resolve prefers a saved
 * choice over the system's list and ends at English.
 */
#include "Nadrel/Localization/NadrelLanguage.hpp"

#include "Nadrel/Localization/Tables/TextTables.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace nadrel {
namespace {

struct LanguageFacts {
    std::string_view rawValue;
    std::string_view localeCode;
    // A function pointer rather than the entries themselves, so that they are fetched only when
    // the language's table is built.
    std::span<const texttables::TextEntry> (*entries)();
};

// Rows are read by language index, so their order must follow it; a swapped row would give a
// language another one's name, locale code and texts.
constexpr std::array<LanguageFacts, NadrelLanguage::kCount> kFacts = {{
    {"simplifiedChinese", "zh-Hans", &texttables::simplifiedChineseTexts},
    {"traditionalChinese", "zh-Hant", &texttables::traditionalChineseTexts},
    {"english", "en", &texttables::englishTexts},
    {"japanese", "ja", &texttables::japaneseTexts},
    {"spanish", "es", &texttables::spanishTexts},
    {"portuguese", "pt-BR", &texttables::portugueseTexts},
    {"german", "de", &texttables::germanTexts},
    {"french", "fr", &texttables::frenchTexts},
    {"korean", "ko", &texttables::koreanTexts},
    {"russian", "ru", &texttables::russianTexts},
    {"italian", "it", &texttables::italianTexts},
    {"polish", "pl", &texttables::polishTexts},
}};

constexpr std::array<NadrelLanguage, NadrelLanguage::kCount> kAll = {
    NadrelLanguage::simplifiedChinese, NadrelLanguage::traditionalChinese, NadrelLanguage::english,
    NadrelLanguage::japanese,          NadrelLanguage::spanish,            NadrelLanguage::portuguese,
    NadrelLanguage::german,            NadrelLanguage::french,             NadrelLanguage::korean,
    NadrelLanguage::russian,           NadrelLanguage::italian,            NadrelLanguage::polish,
};

/// A language's texts indexed by key number; an empty slot is a key the
/// language does not translate.
using Table = std::array<std::optional<std::string_view>, kNadrelTextCount>;

/// Builds the language's table on its first use only, so a session in one
/// language never pays for the other eleven.
const Table& tableFor(NadrelLanguage language) {
    // One flag per language lets each table be built independently of the others.
    static std::array<std::once_flag, NadrelLanguage::kCount> once;
    static std::array<Table, NadrelLanguage::kCount> tables;
    const auto index = language.index();
    // Threads that arrive during the build wait for it to finish. Afterwards the table is only
    // read, so lookups need no further lock.
    std::call_once(once[index], [index] {
        for (const auto& entry : kFacts[index].entries()) {
            const auto slot = indexOf(entry.key);
            // The bounds check keeps an unexpected key from writing past the table. If a key
            // occurs twice, the later entry wins. The table holds views, so the characters must
            // stay alive as long as it is used.
            if (slot < kNadrelTextCount) tables[index][slot] = entry.text;
        }
    });
    return tables[index];
}

char asciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lower-cased, so a prefix must already be in lower case: "zh-Hant-TW" matches
// "zh-hant".
bool startsWith(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(text[i]) != prefix[i]) return false;
    }
    return true;
}

struct PrefixRule {
    std::string_view prefix;
    NadrelLanguage language;
};

// Traditional Chinese is tested before the bare "zh", which would otherwise
// claim Taiwan, Hong Kong and Macau.
constexpr std::array<PrefixRule, 15> kPrefixRules = {{
    {"zh-hant", NadrelLanguage::traditionalChinese},
    {"zh-tw", NadrelLanguage::traditionalChinese},
    {"zh-hk", NadrelLanguage::traditionalChinese},
    {"zh-mo", NadrelLanguage::traditionalChinese},
    {"zh", NadrelLanguage::simplifiedChinese},
    {"ja", NadrelLanguage::japanese},
    {"ko", NadrelLanguage::korean},
    {"de", NadrelLanguage::german},
    {"fr", NadrelLanguage::french},
    {"es", NadrelLanguage::spanish},
    {"pt", NadrelLanguage::portuguese},
    {"ru", NadrelLanguage::russian},
    {"it", NadrelLanguage::italian},
    {"pl", NadrelLanguage::polish},
    {"en", NadrelLanguage::english},
}};

// Cuts a text at each '|' into views of it, which stay valid only while its characters do. The
// result has at least one element, since an empty text gives one empty variant; countText relies
// on this.
std::vector<std::string_view> splitVariants(std::string_view text) {
    std::vector<std::string_view> variants;
    std::size_t start = 0;
    while (true) {
        const auto bar = text.find('|', start);
        if (bar == std::string_view::npos) {
            variants.push_back(text.substr(start));
            return variants;
        }
        variants.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
}

}  // namespace

std::span<const NadrelLanguage> NadrelLanguage::all() noexcept { return kAll; }

std::string_view NadrelLanguage::rawValue() const noexcept { return kFacts[index()].rawValue; }

// The match is exact and case-sensitive: "english" is found, "English" is not.
std::optional<NadrelLanguage> NadrelLanguage::fromRawValue(std::string_view raw) noexcept {
    for (const auto language : kAll) {
        if (language.rawValue() == raw) return language;
    }
    return std::nullopt;
}

std::string_view NadrelLanguage::localeCode() const noexcept { return kFacts[index()].localeCode; }

// The returned view is either the language's own text, the English one or the key's name; only a
// key number out of range gives an empty view.
std::string_view NadrelLanguage::text(NadrelText key) const {
    const auto slot = indexOf(key);
    if (slot >= kNadrelTextCount) return {};
    if (const auto& own = tableFor(*this)[slot]) return *own;
    if (const auto& fallback = tableFor(NadrelLanguage::english)[slot]) return *fallback;
    return caseName(key);
}

// Ignores the fallbacks of text(), so it is false for a key that would be shown in English.
bool NadrelLanguage::hasOwnText(NadrelText key) const {
    const auto slot = indexOf(key);
    return slot < kNadrelTextCount && tableFor(*this)[slot].has_value();
}

std::size_t NadrelLanguage::pluralIndex(std::int64_t count, std::size_t variantCount) const noexcept {
    // With a single variant there is nothing to choose, whatever the language.
    if (variantCount < 2) return 0;
    // Unsigned magnitude: the absolute value of INT64_MIN does not fit int64.
    const std::uint64_t n = count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count)
                                      : static_cast<std::uint64_t>(count);
    // Shared by Russian and Polish once their singular is ruled out. 22 ends in 2 and gives 1; 12
    // also ends in 2 but lies in 12 to 14 and gives 2, as do 0 and 5.
    const auto slavic = [n]() -> std::size_t {
        const auto mod10 = n % 10;
        const auto mod100 = n % 100;
        return (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) ? 1 : 2;
    };
    switch (case_) {
        case simplifiedChinese:
        case traditionalChinese:
        case japanese:
        case korean:
            return 0;
        case russian:
            // 1, 21 and 101 take the first form, but 11 goes on to the shared rule and gets 2.
            if (n % 10 == 1 && n % 100 != 11) return 0;
            return slavic();
        case polish:
            // Only 1 itself is singular in Polish, so 21, unlike in Russian, gets 2.
            if (n == 1) return 0;
            return slavic();
        case english:
        case spanish:
        case portuguese:
        case german:
        case french:
        case italian:
            return n == 1 ? 0 : 1;
    }
    return 0;
}

std::string NadrelLanguage::countText(NadrelText key, std::int64_t count) const {
    const auto variants = splitVariants(text(key));
    // The plural index can exceed the variants supplied: a Russian text with two forms and a count
    // of 5 asks for index 2 and gets 1. The subtraction cannot wrap, as there is at least one
    // variant.
    const auto chosen = std::min(pluralIndex(count, variants.size()), variants.size() - 1);
    const std::string_view variant = variants[chosen];
    const std::string number = std::to_string(count);

    std::string result;
    result.reserve(variant.size() + number.size());
    std::size_t start = 0;
    // Replaces every "%@" with the count, sign included. In English "%@ song|%@ songs" with 3
    // gives "3 songs". The search runs over the variant, not the result, so inserted digits are
    // never scanned again.
    while (true) {
        const auto placeholder = variant.find("%@", start);
        if (placeholder == std::string_view::npos) {
            result.append(variant.substr(start));
            return result;
        }
        result.append(variant.substr(start, placeholder - start));
        result.append(number);
        start = placeholder + 2;
    }
}

NadrelLanguage NadrelLanguage::resolve(std::optional<std::string_view> preference,
                                       std::span<const std::string> preferredLanguages) {
    // An unknown saved name is treated like a missing one and falls through to the system's
    // languages.
    if (preference) {
        if (auto named = fromRawValue(*preference)) return *named;
    }
    return fromSystem(preferredLanguages).value_or(NadrelLanguage::english);
}

std::optional<NadrelLanguage> NadrelLanguage::fromSystem(std::span<const std::string> preferredLanguages) {
    // The user's order outranks the rule order: for "nl-NL" then "fr-CA", no rule fits the first,
    // so French is chosen. Within one tag the first matching rule decides.
    for (const auto& tag : preferredLanguages) {
        for (const auto& rule : kPrefixRules) {
            if (startsWith(tag, rule.prefix)) return rule.language;
        }
    }
    return std::nullopt;
}

}  // namespace nadrel

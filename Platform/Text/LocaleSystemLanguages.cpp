#include "Platform/Text/LocaleSystemLanguages.hpp"

#include <algorithm>
#include <cstdlib>

namespace nadrel::text {
namespace {

bool isAsciiAlpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool allOf(std::string_view text, bool (*predicate)(char) noexcept) {
    return std::all_of(text.begin(), text.end(), predicate);
}

}  // namespace

std::optional<std::string> languageTagFromPosixLocale(std::string_view name) {
    // language[_territory][.codeset][@modifier], as glibc's setlocale reads it.
    if (const auto at = name.find('@'); at != std::string_view::npos) name = name.substr(0, at);
    if (const auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto separator = name.find_first_of("_-", start);
        parts.push_back(name.substr(start, separator == std::string_view::npos ? std::string_view::npos
                                                                              : separator - start));
        if (separator == std::string_view::npos) break;
        start = separator + 1;
    }
    if (parts.size() > 3) return std::nullopt;

    // "C" and "POSIX" fail here: a language subtag has two or three letters.
    const auto language = parts[0];
    if (language.size() < 2 || language.size() > 3 || !allOf(language, isAsciiAlpha)) return std::nullopt;
    std::string tag;
    for (const char c : language) tag.push_back(lower(c));

    std::size_t next = 1;
    if (next < parts.size() && parts[next].size() == 4 && allOf(parts[next], isAsciiAlpha)) {
        tag.push_back('-');
        tag.push_back(upper(parts[next][0]));
        for (const char c : parts[next].substr(1)) tag.push_back(lower(c));
        ++next;
    }
    if (next < parts.size()) {
        const auto region = parts[next];
        if (region.size() == 2 && allOf(region, isAsciiAlpha)) {
            tag.push_back('-');
            for (const char c : region) tag.push_back(upper(c));
        } else if (region.size() == 3 && allOf(region, isAsciiDigit)) {
            tag.push_back('-');
            tag.append(region);
        } else {
            return std::nullopt;
        }
        ++next;
    }
    if (next != parts.size()) return std::nullopt;
    return tag;
}

std::vector<std::string> preferredLanguagesFromEnvironment(const EnvironmentLookup& lookup) {
    std::vector<std::string> tags;
    const auto add = [&tags](std::string_view name) {
        auto tag = languageTagFromPosixLocale(name);
        if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(std::move(*tag));
    };

    if (const auto list = lookup("LANGUAGE")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            add(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = lookup(variable);
        if (value && !value->empty()) {
            add(*value);
            break;
        }
    }
    return tags;
}

std::vector<std::string> systemPreferredLanguages() {
    return preferredLanguagesFromEnvironment([](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name)) return std::string(value);
        return std::nullopt;
    });
}

}  // namespace nadrel::text

#include "Platform/Text/LocaleSystemLanguages.hpp"

#include <gtest/gtest.h>

#include <map>

namespace nadrel::text {
namespace {

TEST(LocaleSystemLanguages, PosixNamesBecomeLanguageTags) {
    const struct {
        const char* posix;
        std::optional<std::string> tag;
    } rows[] = {
        {"zh_TW.UTF-8", "zh-TW"},
        {"pt_BR", "pt-BR"},
        {"de_DE.UTF-8@euro", "de-DE"},
        {"sr_RS@latin", "sr-RS"},
        {"en", "en"},
        {"EN_us", "en-US"},
        {"zh_Hant_TW", "zh-Hant-TW"},
        {"zh-hans", "zh-Hans"},
        {"es_419.UTF-8", "es-419"},
        {"ast_ES", "ast-ES"},
        {"C", std::nullopt},
        {"C.UTF-8", std::nullopt},
        {"POSIX", std::nullopt},
        {"", std::nullopt},
        {"_", std::nullopt},
        {"e1_US", std::nullopt},
        {"en_USA", std::nullopt},
        {"en_US_POSIX_X", std::nullopt},
        {"de_", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.posix);
        EXPECT_EQ(languageTagFromPosixLocale(row.posix), row.tag);
    }
}

TEST(LocaleSystemLanguages, LanguageListComesBeforeTheMessageLocale) {
    using Env = std::map<std::string, std::string>;
    const struct {
        const char* name;
        Env env;
        std::vector<std::string> expected;
    } rows[] = {
        {"nothing set", {}, {}},
        {"LANG only", {{"LANG", "zh_TW.UTF-8"}}, {"zh-TW"}},
        {"LC_ALL overrides", {{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "it_IT"}}, {"fr-FR"}},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "de_DE"}, {"LANG", "it_IT"}}, {"de-DE"}},
        {"empty LC_ALL is unset", {{"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}}, {"ja-JP"}},
        {"LANGUAGE list first, repeats dropped",
         {{"LANGUAGE", "pt_BR:pt::C:en"}, {"LANG", "pt_BR.UTF-8"}},
         {"pt-BR", "pt", "en"}},
        {"C locale adds nothing", {{"LANGUAGE", ""}, {"LANG", "C.UTF-8"}}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto lookup = [&row](const char* variable) -> std::optional<std::string> {
            const auto found = row.env.find(variable);
            if (found == row.env.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(preferredLanguagesFromEnvironment(lookup), row.expected);
    }
}

}  // namespace
}  // namespace nadrel::text

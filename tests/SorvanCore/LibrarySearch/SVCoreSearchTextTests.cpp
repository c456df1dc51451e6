/*
 * Checks the text steps behind library search: normalising, splitting into tokens, cutting prefix
 * keys and making the tie-break text. Normalising folds case and accents and turns runs of
 * separators into single spaces, which is what the tokens are split at. The tie-break text is
 * folded too but keeps its punctuation and blanks.
 */
#include "SorvanCore/LibrarySearch/SVCoreSearchText.hpp"

#include "Platform/Text/Folding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvan::librarysearch {
namespace {

TEST(SVCoreSearchText, Normalisation) {
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Full-width letters are folded in case but stay full-width, so they do not equal plain ASCII
    // ones. In the last row "cd" is added separately, because a hex escape would otherwise read
    // the c and d as further digits.
    const std::vector<Row> rows = {
        {"slash", "AC/DC", "ac dc"},
        {"diacritics and dash", "Beyonc\u00E9 \u2013 Halo!", "beyonce halo"},
        {"decomposed accent", "Beyonce\u0301", "beyonce"},
        {"blanks", " \t\n\u00A0\u3000 ", ""},
        {"punctuation only", "!!! ... ???", ""},
        {"empty", "", ""},
        {"runs collapse and ends trim", "  The   Beatles  ", "the beatles"},
        {"digits kept", "Blink-182", "blink 182"},
        {"symbols are separators", "Guns N\u2019 Roses & Co.\u2122", "guns n roses co"},
        // The voicing mark of "de" is a combining diacritic, so it folds to "te".
        {"CJK kept, kana voicing folded", "\u65E5\u672C\u8A9E\u3067\u3059", "\u65E5\u672C\u8A9E\u3066\u3059"},
        {"Cyrillic folded", "\u0419\u041E\u0428\u041A\u0410", "\u0438\u043E\u0448\u043A\u0430"},
        {"full-width letters", "\uFF21\uFF22\uFF23", "\uFF41\uFF42\uFF43"},
        {"German sharp s folds", "Stra\u00DFe", "strasse"},
        {"emoji is a separator", "Love\U0001F496Song", "love song"},
        {"ill-formed bytes", std::string("ab\xFF") + "cd", "ab cd"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(normalizeSearchText(row.text), row.expected);
    }
}

TEST(SVCoreSearchText, TokensAndPrefixKeys) {
    // The tokens are views into this string, so it has to stay alive while they are compared.
    // Repeated tokens are kept.
    const std::string text = "the the end";
    EXPECT_EQ(searchTokens(text), (std::vector<std::string_view>{"the", "the", "end"}));
    EXPECT_TRUE(searchTokens("").empty());

    struct Row {
        const char* name;
        std::string token;
        std::string key;
    };
    // The limit of three counts user-visible characters, not bytes or code points: the Hangul key
    // holds seven code points in three clusters, and a letter with its combining accent counts
    // once.
    const std::vector<Row> rows = {
        {"long", "beyonce", "bey"},
        {"short", "ac", "ac"},
        {"exactly three", "abc", "abc"},
        {"CJK by characters", "\u65E5\u672C\u8A9E\u3067\u3059", "\u65E5\u672C\u8A9E"},
        {"a combined character counts once", "e\u0301te\u0301s", "e\u0301te\u0301"},
        {"Hangul jamo cluster", "\u1100\u1161\u11A8\u1100\u1161\u1100\u1161",
         "\u1100\u1161\u11A8\u1100\u1161\u1100\u1161"},
        {"empty", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(prefixKey(row.token), row.key);
    }
}

TEST(SVCoreSearchText, TieBreakTextIsOnlyFolded) {
    // The slash stays, where normalising would give "ac dc".
    EXPECT_EQ(tieBreakText("AC/DC"), "ac/dc");
    EXPECT_EQ(tieBreakText("Abbey Road|The Beatles"), "abbey road|the beatles");
    EXPECT_EQ(tieBreakText("  Beyonc\u00E9!  "), "  beyonce!  ");
    // The bar that joins the fields survives, and the result is the platform's folding with
    // nothing added.
    EXPECT_EQ(tieBreakText("Abbey Road|The Beatles"), nadrel::text::foldingCaseAndDiacritics("Abbey Road|The Beatles"));
    // Case and length play no part in this check; a search uses the difference to choose between
    // the prefix index and the whole list.
    EXPECT_TRUE(containsNonASCII("\u65E5\u672C"));
    EXPECT_FALSE(containsNonASCII("beatles"));
}

}  // namespace
}  // namespace sorvan::librarysearch

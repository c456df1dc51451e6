/*
 * These tables pin both halves of full-text search: the text stored for a row and the match terms
 * made from a typed query. Stored text gains the single characters and adjacent pairs of its CJK
 * runs, while a query turns CJK runs into exact quoted pieces and other words into quoted prefix
 * terms, so the two sides must cut CJK text alike. Further tests call the splitting helpers
 * directly and feed both halves malformed bytes.
 */
#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Nadrel/Library/LibrarySearchText.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nadrel {
namespace {

using Terms = std::vector<std::string>;

// The text itself comes first, unchanged, and then each run adds its single characters followed by
// its adjacent pairs. Four ideographs add 4 + 3 = 7 pieces, while a run of one adds just itself.
// No pair crosses from one run into the next.
TEST(LibrarySearchText, IndexTextAppendsPiecesOfEveryCJKRun) {
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"no CJK", "Abbey Road", "Abbey Road"},
        {"empty", "", ""},
        {"one ideograph", "\u6B4C", "\u6B4C \u6B4C"},
        {"four ideographs", "\u6771\u4EAC\u4E8B\u5909",
         "\u6771\u4EAC\u4E8B\u5909 \u6771 \u4EAC \u4E8B \u5909 \u6771\u4EAC \u4EAC\u4E8B \u4E8B\u5909"},
        {"two runs around Latin", "\u5B87\u591A\u7530 Hikaru \uD788\uD2B8",
         "\u5B87\u591A\u7530 Hikaru \uD788\uD2B8 \u5B87 \u591A \u7530 \u5B87\u591A \u591A\u7530 \uD788 \uD2B8 \uD788\uD2B8"},
        {"katakana with Latin glued on", "\u30AB\u30E9ABC", "\u30AB\u30E9ABC \u30AB \u30E9 \u30AB\u30E9"},
        // U+FF9E (half-width voiced mark) extends the character before it and
        // is outside the ranges, so that character leaves the run.
        {"half-width katakana edge", "\uFF76\uFF9D\uFF9E\uFF76", "\uFF76\uFF9D\uFF9E\uFF76 \uFF76 \uFF76"},
        {"half-width katakana up to FF9D", "\uFF76\uFF9D", "\uFF76\uFF9D \uFF76 \uFF9D \uFF76\uFF9D"},
        {"CJK punctuation is not CJK", "\u6B4C\u3001\u58F0", "\u6B4C\u3001\u58F0 \u6B4C \u58F0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LibraryDatabase::searchIndexText(row.text), row.expected);
    }
}

// A word with no letter or digit gives no term. A CJK run of one character gives that character
// and a longer one just its pairs, without the star that marks a prefix. Within a word the CJK
// terms precede the others, even when the Latin part stands between two runs.
TEST(LibrarySearchText, MatchTermsQuotePrefixWordsAndPairCJKRuns) {
    struct Row {
        const char* name;
        std::string text;
        Terms expected;
    };
    const std::vector<Row> rows = {
        {"empty", "", {}},
        {"whitespace only", " \t\n\u3000 ", {}},
        {"punctuation only", "!!!", {}},
        {"punctuation words are dropped", "abba - gold", {"\"abba\"*", "\"gold\"*"}},
        {"runs of whitespace", "  abba \t\t gold  ", {"\"abba\"*", "\"gold\"*"}},
        {"punctuation inside a word stays", "AC/DC", {"\"AC/DC\"*"}},
        {"inner quotes are doubled", "say\"hi\"", {"\"say\"\"hi\"\"\"*"}},
        {"a lone quote gives nothing", "\"", {}},
        {"FTS syntax is only text", "NEAR(a OR b)", {"\"NEAR(a\"*", "\"OR\"*", "\"b)\"*"}},
        {"one CJK character is exact", "\u6B4C", {"\"\u6B4C\""}},
        {"three CJK characters give two pairs", "\u6771\u4EAC\u4E8B", {"\"\u6771\u4EAC\"", "\"\u4EAC\u4E8B\""}},
        {"CJK then Latin and digits", "\u6771\u4EAC2020tour",
         {"\"\u6771\u4EAC\"", "\"2020tour\"*"}},
        {"Latin between two CJK runs", "\u6B4Cab\u58F0\u97F3", {"\"\u6B4C\"", "\"\u58F0\u97F3\"", "\"ab\"*"}},
        {"FF9D is CJK", "\uFF9D", {"\"\uFF9D\""}},
        {"FF9E is not CJK", "\uFF9E", {"\"\uFF9E\"*"}},
        {"accented word", "Beyonc\u00E9", {"\"Beyonc\u00E9\"*"}},
        // A base letter with its combining mark is one character: it stays whole.
        {"decomposed accent", "Cafe\u0301", {"\"Cafe\u0301\"*"}},
        {"ideographic space separates", "\u6B4C\u3000abc", {"\"\u6B4C\"", "\"abc\"*"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LibraryDatabase::ftsMatchQuery(row.text), row.expected);
    }
}

TEST(LibrarySearchText, SplittingKeepsGraphemeClustersWhole) {
    // A Hangul syllable written as conjoining jamo is one character of three
    // CJK scalars; an ideograph with a variation selector has a non-CJK scalar.
    const std::string jamo = "\u1112\u1161\u11AB";
    // Two clusters give two singles and one pair, although they hold four scalars.
    EXPECT_EQ(searchtext::cjkUnigramsAndBigrams(jamo + "\u6B4C"), (Terms{jamo, "\u6B4C", jamo + "\u6B4C"}));
    EXPECT_TRUE(searchtext::hasNonCJKScalar("\u845B\U000E0100"));
    // One non-CJK scalar makes its whole cluster a separator, so the ideograph leaves together
    // with its selector.
    EXPECT_EQ(searchtext::splitIntoRuns("\u6B4C\u845B\U000E0100\u58F0", searchtext::hasNonCJKScalar),
              (Terms{"\u6B4C", "\u58F0"}));
    EXPECT_FALSE(searchtext::hasAlphanumericScalar(""));
    EXPECT_TRUE(searchtext::breaksPlainRun("\u6B4C"));
    EXPECT_TRUE(searchtext::breaksPlainRun("-"));
    EXPECT_FALSE(searchtext::breaksPlainRun("e\u0301"));
}

TEST(LibrarySearchText, IllFormedUtf8NeverFails) {
    // FF cannot continue the sequence begun by E6 9D, and F0 9F is cut short by the end of the
    // string. The part after the space holds nothing alphanumeric, hence the single term expected
    // below.
    const std::string bad = "ab\xE6\x9D\xFF\x80 \xF0\x9F";
    // The well-formed part still counts: "ab" is searchable and becomes a
    // quoted prefix term.
    EXPECT_TRUE(LibraryDatabase::searchIndexText(bad).starts_with("ab"));
    const auto terms = LibraryDatabase::ftsMatchQuery(bad);
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_TRUE(terms[0].starts_with("\"ab")) << terms[0];
    EXPECT_TRUE(terms[0].ends_with("\"*")) << terms[0];
}

}  // namespace
}  // namespace nadrel

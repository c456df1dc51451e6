/*
 * Checks the text rules that turn raw field values into tag names, keys and types. A canonical
 * name has its separators unified and each hyphen-separated part capitalized, and the key is its
 * lower-case form used for matching. Splitting a list value runs every piece through the same
 * naming. Tag values add one special case on top: a plausible year in a year field becomes its
 * decade.
 */
#include "MusicKnowledgeCore/KnowledgeNormalization.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nadrel::knowledge {
namespace {

using Names = std::vector<std::string>;

TEST(KnowledgeNormalization, CanonicalNames) {
    struct Row {
        const char* name;
        std::string input;
        std::string canonical;
    };
    // Spaces, underscores and dash variants become one hyphen per run and are dropped at the ends,
    // while a tab or no-break space inside a word stays. Each part is lower-cased, then its first
    // grapheme is upper-cased with full mappings, so the text can grow: ß becomes SS and the fi
    // ligature becomes FI. The ampersand does not separate words, hence "R&b".
    const std::vector<Row> rows = {
        {"underscore and spaces around", "  Hip_Hop ", "Hip-Hop"},
        {"space", "hip hop", "Hip-Hop"},
        {"upper case", "HIP-HOP", "Hip-Hop"},
        {"runs of separators", "Hip  -  hop", "Hip-Hop"},
        {"en dash", "post\u2013rock", "Post-Rock"},
        {"non-breaking hyphen", "post\u2011rock", "Post-Rock"},
        {"words", "drum and bass", "Drum-And-Bass"},
        {"ampersand stays inside", "R&B", "R&b"},
        {"digits first", "80s", "80s"},
        {"only hyphens", "---", ""},
        {"only spaces", "     ", ""},
        {"empty", "", ""},
        {"line breaks trimmed", "\n\tjazz\r\n", "Jazz"},
        {"tab stays inside a word", "cool\tjazz", "Cool\tjazz"},
        {"no-break space stays inside a word", "cool\u00A0jazz", "Cool\u00A0jazz"},
        {"sharp s grows when upper-cased", "ßpop", "SSpop"},
        {"sharp s inside stays", "straße", "Straße"},
        {"dotted capital I", "\u0130zmir", "I\u0307zmir"},
        {"first grapheme with combining mark", "e\u0301lectro", "E\u0301lectro"},
        {"final sigma", "ΣΟΦΟΣ", "Σοφος"},
        {"cjk", "华语 流行", "华语-流行"},
        {"ligature", "\uFB01ve", "FIve"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KnowledgeNormalization::canonicalName(row.input), row.canonical);
        // Normalizing a name that is already canonical has to give the same key, or tags rebuilt
        // from stored names would get new ids.
        EXPECT_EQ(KnowledgeNormalization::canonicalKey(row.input),
                  KnowledgeNormalization::canonicalKey(row.canonical));
    }
    EXPECT_EQ(KnowledgeNormalization::canonicalKey("  Hip_Hop "), "hip-hop");
    // The key is made from the canonical name "SSpop". Lower-casing the raw input alone would
    // leave ß in place.
    EXPECT_EQ(KnowledgeNormalization::canonicalKey("ßpop"), "sspop");
    // Ill-formed input never crashes and yields well-formed text.
    EXPECT_EQ(KnowledgeNormalization::canonicalName("a\xff b"), "A\uFFFD-B");
}

TEST(KnowledgeNormalization, SplitsValues) {
    // Splits at commas and semicolons, and pieces that normalize to nothing are dropped.
    EXPECT_EQ(KnowledgeNormalization::splitValues("rock; pop, , jazz"), (Names{"Rock", "Pop", "Jazz"}));
    EXPECT_EQ(KnowledgeNormalization::splitValues(",;"), Names{});
    EXPECT_EQ(KnowledgeNormalization::splitValues(""), Names{});
    // Duplicates are kept, so merging them is left to the caller.
    EXPECT_EQ(KnowledgeNormalization::splitValues("Rock, rock"), (Names{"Rock", "Rock"}));
    EXPECT_EQ(KnowledgeNormalization::splitValues(" - ; _ ;hip_hop"), (Names{"Hip-Hop"}));
}

TEST(KnowledgeNormalization, MapsFieldsToTagTypes) {
    struct Row {
        const char* field;
        KnowledgeTagType type;
    };
    // Fields are trimmed and compared without case but otherwise match exactly: "release-type" is
    // known, "release type" is not. Unknown fields map to other.
    const std::vector<Row> rows = {
        {" Genre ", KnowledgeTagType::genre},      {"Culture", KnowledgeTagType::scene},
        {"Live", KnowledgeTagType::recording},     {"release-type", KnowledgeTagType::recording},
        {"YEAR", KnowledgeTagType::era},           {"decade", KnowledgeTagType::era},
        {"country", KnowledgeTagType::geography},  {"instruments", KnowledgeTagType::instrumentation},
        {"list", KnowledgeTagType::editorial},     {"style\n", KnowledgeTagType::style},
        {"title", KnowledgeTagType::other},        {"", KnowledgeTagType::other},
        {"genres", KnowledgeTagType::other},       {"release type", KnowledgeTagType::other},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        EXPECT_EQ(KnowledgeNormalization::tagType(row.field), row.type);
    }
}

TEST(KnowledgeNormalization, YearFactsGiveDecades) {
    struct Row {
        std::string value;
        Names names;
    };
    // A whole number from 1000 to 2999 is cut down to its decade: 1994 / 10 * 10 = 1990, giving
    // "1990s". A plus sign, leading zeros and outer spaces are accepted. Anything else falls back
    // to normal naming, where "-500" loses its leading hyphen, "+-1994" keeps its inner one, and a
    // number too long for 64 bits stays as text.
    const std::vector<Row> rows = {
        {"1994", {"1990s"}},
        {" 2007 ", {"2000s"}},
        {"+1999", {"1990s"}},
        {"1000", {"1000s"}},
        {"2999", {"2990s"}},
        {"2000", {"2000s"}},
        {"0001994", {"1990s"}},
        {"999", {"999"}},
        {"3000", {"3000"}},
        {"1994-05-01", {"1994-05-01"}},
        {"-500", {"500"}},
        {"-1994", {"1994"}},
        {"+-1994", {"+-1994"}},
        {"+", {"+"}},
        {"19 94", {"19-94"}},
        {"1994.0", {"1994.0"}},
        {"\u0661\u0669\u0669\u0664", {"\u0661\u0669\u0669\u0664"}},
        {"99999999999999999999", {"99999999999999999999"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        // The field is padded and capitalized, so recognizing a year field has to ignore both.
        const SourceFact fact{Uuid::random(), {KnowledgeEntityKind::album, "a"}, "library", " Year ", row.value, {}};
        EXPECT_EQ(KnowledgeNormalization::tagValues(fact, KnowledgeTagType::era), row.names);
    }
    const SourceFact year{Uuid::random(), {KnowledgeEntityKind::album, "a"}, "library", "year", "1994", {}};
    // The decade rule needs both the era type and a year field. Here the type differs, and in the
    // next two cases the field does, so the values pass through as plain names.
    EXPECT_EQ(KnowledgeNormalization::tagValues(year, KnowledgeTagType::genre), Names{"1994"});
    const SourceFact decade{Uuid::random(), {KnowledgeEntityKind::album, "a"}, "library", "decade", "1994", {}};
    EXPECT_EQ(KnowledgeNormalization::tagValues(decade, KnowledgeTagType::era), Names{"1994"});
    const SourceFact nineties{Uuid::random(), {KnowledgeEntityKind::album, "a"}, "library", "era", "90s", {}};
    EXPECT_EQ(KnowledgeNormalization::tagValues(nineties, KnowledgeTagType::era), Names{"90s"});
}

}  // namespace
}  // namespace nadrel::knowledge

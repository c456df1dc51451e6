#include "Nadrel/Services/Lyrics/LRCParser.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using Line = LyricsDocument::Line;
using Lines = std::vector<Line>;

TEST(LRCParser, ParsesTimeTagsAsTheExpressionDoes) {
    struct Row {
        const char* name;
        const char* text;
        Lines expected;
    };
    const Row rows[] = {
        {"two tags on one line", "[00:12.34][01:02.5]Hello", {{12340, "Hello"}, {62500, "Hello"}}},
        {"colon before the fraction", "[00:00:05]x", {{50, "x"}}},
        {"three fraction digits", "[00:01.005]x", {{1005, "x"}}},
        {"one-digit minutes", "[1:02]x", {{62000, "x"}}},
        {"one-digit seconds is no tag", "[01:2]x", {}},
        {"four fraction digits is no tag", "[01:02.1234]x", {}},
        {"metadata lines are dropped", "[ar:Artist]\n[ti:Title]\n[al:Album]\n[offset:+500]\n[00:01]a", {{1000, "a"}}},
        {"metadata-looking text on a timed line", "[00:03]By: someone\n[00:04]Byline", {{3000, ""}, {4000, "Byline"}}},
        {"tag inside the text", "[00:01]left [00:02] right", {{1000, "left  right"}, {2000, "left  right"}}},
        {"equal starts sort by text", "[00:05]b\n[00:05]a\n[00:01]z", {{1000, "z"}, {5000, "a"}, {5000, "b"}}},
        {"only tags", "[00:07][00:08]", {{7000, ""}, {8000, ""}}},
        {"seconds beyond 59", "[01:75]x", {{135000, "x"}}},
        {"no valid tag", "just words\n[xx:yy]", {}},
        {"Windows line ends and padding", "  [00:02] two \r\n\r\n[00:01]one\u2028[00:03]three",
         {{1000, "one"}, {2000, "two"}, {3000, "three"}}},
        {"unclosed and nested brackets", "[[00:01]x [00:02", {{1000, "[x [00:02"}}},
        {"non-ASCII digits are not digits", "[\u0661\u0662:00]x", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseLRC(row.text), row.expected);
    }
}

TEST(LRCParser, MillisecondsRoundFractionsByTheirDigitCount) {
    const auto tags = findLRCTimeTags("[00:00.5][00:00.05][00:00.005][99:59.999]");
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(lrcTagMilliseconds(tags[0]), 500);
    EXPECT_EQ(lrcTagMilliseconds(tags[1]), 50);
    EXPECT_EQ(lrcTagMilliseconds(tags[2]), 5);
    EXPECT_EQ(lrcTagMilliseconds(tags[3]), 99 * 60000 + 59999);
}

}  // namespace
}  // namespace nadrel

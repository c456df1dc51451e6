#include "Platform/Text/UnicodeScalars.hpp"

#include <gtest/gtest.h>

namespace nadrel::text {
namespace {

TEST(UnicodeScalars, DecodesUtf8AndReplacesIllFormedSequences) {
    EXPECT_EQ(scalars(""), U"");
    EXPECT_EQ(scalars("a\xC3\xA9\xE6\x9D\xB1\xF0\x9F\x8E\xB5"), U"a\u00E9\u6771\U0001F3B5");
    // A truncated three-byte sequence and a lone continuation byte.
    EXPECT_EQ(scalars("\xE6\x9D" "x\x80"), U"\uFFFDx\uFFFD");
}

TEST(UnicodeScalars, AlphanumericIsLettersMarksAndNumbers) {
    struct Row {
        const char* name;
        char32_t scalar;
        bool expected;
    };
    const Row rows[] = {
        {"latin letter", U'a', true},          {"digit", U'7', true},
        {"combining acute", U'\u0301', true},  {"roman numeral", U'\u2167', true},
        {"ideograph", U'\u4E2D', true},        {"hangul syllable", U'\uAC00', true},
        {"space", U' ', false},                {"exclamation", U'!', false},
        {"double quote", U'"', false},         {"emoji", U'\U0001F3B5', false},
        {"ideographic full stop", U'\u3002', false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isAlphanumeric(row.scalar), row.expected);
    }
}

}  // namespace
}  // namespace nadrel::text

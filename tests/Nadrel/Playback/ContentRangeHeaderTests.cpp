/*
 * Runs parseContentRange over a table of header values, each paired with the range it must give or
 * with nullopt, and then over an absent header. The accepted rows all satisfy start <= end <
 * total, with numbers that fit a signed 64-bit integer.
 */
#include "Nadrel/Playback/ContentRangeHeader.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

TEST(ContentRangeHeader, ParsesOnlyRangesAFileCanHave) {
    struct Row {
        const char* value;
        std::optional<ContentRange> expected;
    };
    // "0-9/10" passes because offset 9 is the last of 10 bytes, while "0-9/9" fails. The largest
    // total still passes when end is one below it; with end equal to it, end + 1 would overflow.
    const Row rows[] = {
        {"bytes 0-1/4096", ContentRange{0, 1, 4096}},
        {"Bytes 10-19/20", ContentRange{10, 19, 20}},
        {"BYTES 5-5/6", ContentRange{5, 5, 6}},
        {"bytes +3-4/+9", ContentRange{3, 4, 9}},
        {"bytes /0-1/10", ContentRange{0, 1, 10}},  // a separator at the very start is skipped
        {"bytes -0-1/10", ContentRange{0, 1, 10}},
        {"bytes 0-9223372036854775806/9223372036854775807", ContentRange{0, 9223372036854775806, 9223372036854775807}},
        {"bytes 0-1/ 10", std::nullopt},
        {"bytes 0 -1/10", std::nullopt},
        {"bytes  0-1/10", std::nullopt},
        {"bytes 0-1/10 ", std::nullopt},
        {"bytes */100", std::nullopt},
        {"bytes 0-1/*", std::nullopt},
        {"bytes 0-1", std::nullopt},
        {"bytes 0-1/10/12", std::nullopt},
        {"bytes 5-4/10", std::nullopt},
        {"bytes 0-9/-100", std::nullopt},   // negative total
        {"bytes 0-9/9", std::nullopt},      // total short of end + 1
        {"bytes 0-9/10", ContentRange{0, 9, 10}},
        {"bytes 0-9223372036854775807/9223372036854775807", std::nullopt},
        {"bytes 0-1/99999999999999999999", std::nullopt},
        {"items 0-1/10", std::nullopt},
        {"bytes=0-1/10", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(parseContentRange(std::string(row.value)), row.expected);
    }
    EXPECT_EQ(parseContentRange(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace nadrel

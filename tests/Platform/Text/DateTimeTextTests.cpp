#include "Platform/Text/DateTimeText.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace nadrel::text {
namespace {

TEST(DateTimeTextMediumShort, FollowsLocaleAndZone) {
    const Date date = Date::fromUnixSeconds(1797437220);  // 2026-12-16 16:07 UTC
    const auto english = mediumDateShortTime(date, "en_US", "UTC");
    EXPECT_NE(english.find("Dec 16, 2026"), std::string::npos) << english;
    EXPECT_NE(english.find("4:07"), std::string::npos) << english;
    const auto german = mediumDateShortTime(date, "de_DE", "Europe/Berlin");
    EXPECT_NE(german.find("16.12.2026"), std::string::npos) << german;
    EXPECT_NE(german.find("17:07"), std::string::npos) << german;
    EXPECT_FALSE(mediumDateShortTime(date).empty());
    EXPECT_EQ(mediumDateShortTime(Date::fromUnixSeconds(std::numeric_limits<double>::quiet_NaN()), "en_US", "UTC"),
              "");
}

}  // namespace
}  // namespace nadrel::text

#include "Platform/Text/Collation.hpp"
#include "Platform/Text/Folding.hpp"
#include "Platform/Text/LocalCalendar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace nadrel::text {
namespace {

TEST(Collation, StandardCompareIgnoresCaseAndComparesDigitRunsByValue) {
    const Collator english("en_US");
    struct Row {
        const char* name;
        std::string a;
        std::string b;
        std::weak_ordering expected;
    };
    const std::vector<Row> rows = {
        {"digit runs by value", "8-Bit", "16-Bit", std::weak_ordering::less},
        {"part numbers", "Part 2", "Part 10", std::weak_ordering::less},
        {"case ignored", "apple", "APPLE", std::weak_ordering::equivalent},
        {"case ignored across words", "abc", "ABD", std::weak_ordering::less},
        {"accents matter", "resume", "r\u00E9sum\u00E9", std::weak_ordering::less},
        {"letters before", "Zoo", "apple", std::weak_ordering::greater},
        {"empty first", "", "a", std::weak_ordering::less},
        {"canonically equivalent", "e\u0301", "\u00E9", std::weak_ordering::equivalent},
        {"ill-formed bytes do not crash", "\xFF\xFE", "a", std::weak_ordering::greater},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(english.compare(row.a, row.b), row.expected);
    }
}

TEST(Collation, DefaultLocaleCompareIsUsableFromSeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 500; ++i) {
                if (localizedStandardCompare("Track 9", "track 10") >= 0) ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(Folding, RemovesCaseAndDiacritics) {
    struct Row {
        const char* name;
        std::string input;
        std::string locale;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"ascii", "Japanese Pop", "en_US", "japanese pop"},
        {"acute accent", "Cantop\u00F3p", "en_US", "cantopop"},
        {"decomposed accent", "Cantopo\u0301p", "en_US", "cantopop"},
        {"sharp s folds", "Stra\u00DFe", "de_DE", "strasse"},
        {"dotted capital I", "\u0130", "en_US", "i"},
        {"Turkish dotless", "I", "tr_TR", "\u0131"},
        {"hangul kept", "\uCF00\uC774\uD31D", "ko_KR", "\uCF00\uC774\uD31D"},
        {"empty", "", "en_US", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(foldingCaseAndDiacritics(row.input, row.locale), row.expected);
    }
    EXPECT_EQ(foldingCaseAndDiacritics("K-POP"), "k-pop");
}

TEST(LocalCalendar, DayOfYearInZoneAndCalendar) {
    struct Row {
        const char* name;
        Date date;
        std::string locale;
        std::string zone;
        int expected;
    };
    // 2026-01-01T00:30:00Z is 1767227400 Unix seconds.
    const Date newYearUtc = Date::fromUnixSeconds(1767227400);
    const std::vector<Row> rows = {
        {"first day", newYearUtc, "en_US", "UTC", 1},
        {"still last year west of UTC", newYearUtc, "en_US", "America/New_York", 365},
        {"second day", newYearUtc.addingSeconds(86400), "en_US", "UTC", 2},
        {"leap year end", Date::fromUnixSeconds(1735603200), "en_US", "UTC", 366},  // 2024-12-31
        {"unknown zone", newYearUtc, "en_US", "Nowhere/Atlantis", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dayOfYear(row.date, row.locale, row.zone), row.expected);
    }
    const int today = dayOfYear(Date::now());
    EXPECT_GE(today, 1);
    EXPECT_LE(today, 366);
}

}  // namespace
}  // namespace nadrel::text

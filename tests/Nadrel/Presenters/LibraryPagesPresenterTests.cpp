/*
 * Pins the rules behind an album library view: grid sizes and column counts, the caption, badge
 * and tag chips of a cell, and when the row at the end of a list asks for the next page. The
 * layout and cell checks are tables of plain inputs and expected values, with no window or server.
 * The paging checks drive one state object through a sequence, so there the order of calls
 * matters: each call depends on what earlier ones left behind.
 */
#include "Nadrel/Presenters/AlbumGridCellPresenter.hpp"
#include "Nadrel/Presenters/LibraryCollectionLayout.hpp"
#include "Nadrel/Presenters/NextPageRowState.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nadrel {
namespace {

// Matching is exact and case-sensitive: "small" alone gives the small layout, while an unknown
// word, an empty string or "Small" falls back to large, so a bad stored setting still yields a
// usable grid.
TEST(LibraryPagesLayoutTest, SizesFollowTheThumbnailSetting) {
    const LibraryCollectionLayout large{184, 184, 226, 22};
    const LibraryCollectionLayout small{132, 126, 156, 16};
    struct Row {
        const char* stored;
        LibraryCollectionLayout layout;
    };
    for (const auto& row : {Row{"small", small}, Row{"large", large}, Row{"medium", large}, Row{"", large},
                            Row{"Small", large}}) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(LibraryCollectionLayout::forThumbnailSize(row.stored), row.layout);
    }
}

// The count is how many minimum-width columns fit with gaps between them, at least one; the
// columns then share the space left, up to the maximum. For 644 wide with the large layout, (644 +
// 22) / (184 + 22) is about 3.2, so three columns get (644 - 44) / 3 = 200 each.
TEST(LibraryPagesLayoutTest, AdaptiveColumnsStayBetweenMinimumAndMaximum) {
    const auto large = LibraryCollectionLayout::forThumbnailSize("large");
    const auto small = LibraryCollectionLayout::forThumbnailSize("small");
    struct Row {
        const char* name;
        LibraryCollectionLayout layout;
        double width;
        LibraryCollectionLayout::Columns columns;
    };
    for (const auto& row : {
             // Four columns of 184 and three gaps of 22 need 802. At 801 only three fit, and their
             // share of about 252 is cut to 226, leaving the rest of the row empty.
             Row{"exactly four large", large, 4 * 184 + 3 * 22, {4, 184}},
             Row{"just short of four: three capped", large, 4 * 184 + 3 * 22 - 1, {3, 226}},
             Row{"three shared", large, 3 * 200 + 2 * 22, {3, 200}},
             Row{"one wide column caps at the maximum", large, 300, {1, 226}},
             Row{"wide window", large, 5000, {24, (5000 - 23 * 22) / 24.0}},
             Row{"small grid packs at 126", small, 3 * 126 + 2 * 16, {3, 126}},
             Row{"narrower than a column", large, 100, {1, 100}},
             Row{"no width", large, 0, {1, 0}},
             Row{"negative width", small, -5, {1, 0}},
         }) {
        SCOPED_TRACE(row.name);
        const auto columns = row.layout.columns(row.width);
        EXPECT_EQ(columns.count, row.columns.count);
        EXPECT_DOUBLE_EQ(columns.width, row.columns.width);
        EXPECT_LE(columns.width, row.layout.gridMaximum);
        // Columns and gaps together must not be wider than the view. The negative row is measured
        // against zero, and the small tolerance absorbs rounding from the division.
        EXPECT_LE(columns.count * columns.width + (columns.count - 1) * row.layout.gridSpacing,
                  std::max(row.width, 0.0) + 1e-9);
    }
}

// The year needs both the flag and a value. Without either one the separator goes too, so the
// caption never starts with a stray dot.
TEST(LibraryPagesGridCellTest, CaptionShowsTheYearOnlyWhenAskedAndKnown) {
    EXPECT_EQ(AlbumGridCellPresenter::caption(true, 1999, "Artist"), "1999 \u00B7 Artist");
    EXPECT_EQ(AlbumGridCellPresenter::caption(true, std::nullopt, "Artist"), "Artist");
    EXPECT_EQ(AlbumGridCellPresenter::caption(false, 1999, "Artist"), "Artist");
}

TEST(LibraryPagesGridCellTest, BadgePrefersTheRingAndClampsItsFraction) {
    using Kind = AlbumGridCellPresenter::BadgeKind;
    // Builds the progress of a running download; a null expected size means the total is unknown.
    auto progress = [](std::int64_t received, std::optional<std::int64_t> expected) {
        AlbumDownloadProgress value;
        value.receivedBytes = received;
        value.expectedBytes = expected;
        return std::optional<AlbumDownloadProgress>(value);
    };
    struct Row {
        const char* name;
        std::optional<AlbumDownloadProgress> progress;
        bool offline;
        AlbumGridCellPresenter::Badge badge;
    };
    // Any progress value wins over the offline mark. The fraction is received / expected held
    // within 0 to 1, so 150 of 100 gives 1.0 and -3 of 100 gives 0.0. A missing, zero or negative
    // expected size leaves the fraction null, which also avoids dividing by zero.
    for (const auto& row : {
             Row{"nothing", std::nullopt, false, {Kind::none, std::nullopt}},
             Row{"offline only", std::nullopt, true, {Kind::offline, std::nullopt}},
             Row{"downloading and offline", progress(50, 100), true, {Kind::progress, 0.5}},
             Row{"0 of 0 is indeterminate", progress(0, 0), false, {Kind::progress, std::nullopt}},
             Row{"no expected size", progress(10, std::nullopt), false, {Kind::progress, std::nullopt}},
             Row{"negative expected size", progress(10, -4), false, {Kind::progress, std::nullopt}},
             Row{"150 of 100 is full", progress(150, 100), false, {Kind::progress, 1.0}},
             Row{"negative received", progress(-3, 100), false, {Kind::progress, 0.0}},
             Row{"one byte expected", progress(0, 1), false, {Kind::progress, 0.0}},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AlbumGridCellPresenter::badge(row.progress, row.offline), row.badge);
    }
}

TEST(LibraryPagesGridCellTest, AtMostTwoTagChipsInTheirOrder) {
    using Tags = std::vector<std::string>;
    // The input is deliberately unsorted: keeping the first two as given yields c, a, whereas
    // sorting first would yield a, b.
    EXPECT_EQ(AlbumGridCellPresenter::tagChips(Tags{"c", "a", "b"}), (Tags{"c", "a"}));
    EXPECT_EQ(AlbumGridCellPresenter::tagChips(Tags{"only"}), Tags{"only"});
    EXPECT_TRUE(AlbumGridCellPresenter::tagChips(Tags{}).empty());
}

// A true result tells the caller to start a load, and the state counts as loading from then on.
// Until loadFinished is called, further scroll-ins return false, so the same page isn't requested
// twice.
TEST(LibraryPagesNextPageRowTest, ScrollingInAndOutDuringALoadStartsOnlyOne) {
    NextPageRowState row;
    EXPECT_TRUE(row.visibilityChanged(true, 40));
    EXPECT_FALSE(row.visibilityChanged(false, 40));
    EXPECT_FALSE(row.visibilityChanged(true, 40));
    EXPECT_FALSE(row.visibilityChanged(false, 40));
    EXPECT_FALSE(row.visibilityChanged(true, 40));
    EXPECT_TRUE(row.isLoading());
    // The page came in but pushed the row off screen: the next scroll-in loads.
    EXPECT_FALSE(row.visibilityChanged(false, 40));
    // The list grew from 40 to 80, but the row was last reported hidden, so no follow-up load
    // starts.
    EXPECT_FALSE(row.loadFinished(80));
    EXPECT_FALSE(row.isLoading());
    EXPECT_TRUE(row.visibilityChanged(true, 80));
}

TEST(LibraryPagesNextPageRowTest, ARowStillOnScreenAfterAGrowingLoadLoadsAgain) {
    NextPageRowState row;
    ASSERT_TRUE(row.visibilityChanged(true, 10));
    // Short pages never push the row away: each load that grew starts the next.
    EXPECT_TRUE(row.loadFinished(20));
    // A true result from loadFinished has already put the state back into loading; the caller
    // starts the load without another visibility change.
    EXPECT_TRUE(row.isLoading());
    EXPECT_TRUE(row.loadFinished(25));
    // The last page added nothing: stop, or it would spin for ever.
    EXPECT_FALSE(row.loadFinished(25));
    // 25 items before and after means no growth, so the chain ends even though the row is still
    // visible.
    EXPECT_FALSE(row.isLoading());
    // A stray end without a load changes nothing.
    EXPECT_FALSE(row.loadFinished(99));
    // Scrolling away and back asks once more.
    EXPECT_FALSE(row.visibilityChanged(false, 25));
    // The stop after an empty page is not permanent: a fresh scroll-in loads again although the
    // count is still 25.
    EXPECT_TRUE(row.visibilityChanged(true, 25));
}

}  // namespace
}  // namespace nadrel

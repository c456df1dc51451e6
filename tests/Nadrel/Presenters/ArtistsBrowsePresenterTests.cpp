#include "Nadrel/Presenters/LibrarySplitLayout.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace nadrel {
namespace {

TEST(ArtistsBrowseLayoutTest, IndexWidthAndHeightFollowTheContainer) {
    struct Row {
        const char* name;
        double width;
        double indexWidth;
        double container;
        double height;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& row : {Row{"narrow window: the minimum column", 800, 250, 400, 320},
                            Row{"middle: 23 percent", 1200, 276, 1000, 850},
                            Row{"wide window: the maximum column", 2000, 320, 470, 320},
                            Row{"bounds meet exactly", 250 / 0.23, 250, 471, 321},
                            Row{"zero", 0, 250, 0, 320},
                            Row{"negative", -500, 250, -100, 320},
                            Row{"not a number", nan, 250, nan, 320}}) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(LibrarySplitLayout::indexWidth(row.width), row.indexWidth);
        EXPECT_DOUBLE_EQ(LibrarySplitLayout::detailHeight(row.container), row.height);
    }
}

}  // namespace
}  // namespace nadrel

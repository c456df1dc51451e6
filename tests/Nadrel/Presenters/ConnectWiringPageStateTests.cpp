#include "Nadrel/Presenters/LibraryPageStatePresenter.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

TEST(ConnectWiringPageStates, LibraryTabsShowTheStateAndTheRecentAdditionsStayOutOfAllButLoading) {
    using P = LibraryPageStatePresenter;
    using S = P::State;
    struct Row {
        const char* name;
        ShellPage page;
        S state;
        bool recent;
        S shown;
    };
    const Row rows[] = {
        {"home not connected", ShellPage::home, S::notConnected, false, S::notConnected},
        {"artists loading", ShellPage::artists, S::loadingPlaceholder, false, S::loadingPlaceholder},
        {"genres offline", ShellPage::genres, S::offline, false, S::offline},
        {"albums empty", ShellPage::albums, S::emptyLibrary, false, S::emptyLibrary},
        {"albums recent while offline", ShellPage::albums, S::offline, true, S::content},
        {"albums recent while empty", ShellPage::albums, S::emptyLibrary, true, S::content},
        {"albums recent while loading", ShellPage::albums, S::loadingPlaceholder, true, S::loadingPlaceholder},
        {"favourites never", ShellPage::favorites, S::notConnected, false, S::content},
        {"search never", ShellPage::searchResults, S::loadingPlaceholder, false, S::content},
        {"home content", ShellPage::home, S::content, false, S::content},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(P::shownState(row.page, row.state, row.recent), row.shown);
    }
}

}  // namespace
}  // namespace nadrel

#include "tests/Nadrel/ViewModel/ViewModelPlayTestSupport.hpp"

namespace nadrel::testing {
namespace {

class ViewModelSearchTest : public ViewModelPlayFixture {
protected:
    /// `count` albums whose titles hold the word "river".
    static std::vector<Album> riverAlbums(int count) {
        std::vector<Album> albums;
        for (int i = 0; i < count; ++i) albums.push_back(album("r" + std::to_string(i), kServerID, "River " + std::to_string(i)));
        return albums;
    }

    void type(const std::string& text) {
        vm->setSearchText(text);
        vm->searchTextChanged();
    }

    /// Lets the debounce of the newest search end and waits for its page.
    /// The newest task may not sleep yet when time moves, so time moves by
    /// a debounce whenever a task sleeps, until the page is published.
    bool settle() {
        const auto generation = vm->searchGeneration();
        return harness.drainUntil([&] {
            if (vm->searchResults().generation == generation || vm->errorMessage()) return true;
            if (harness.clock.sleepers() > 0) harness.clock.advance(std::chrono::milliseconds(250));
            return false;
        });
    }
};

TEST_F(ViewModelSearchTest, TypingWithinTheDebounceRunsOneSearchForTheLastText) {
    connect();
    seed({album("a", kServerID, "River Song"), album("b", kServerID, "Riverside"), album("c", kServerID, "Lake")});
    type("l");
    harness.clock.waitForSleepers(1);
    harness.clock.advance(std::chrono::milliseconds(100));
    type("la");
    harness.clock.advance(std::chrono::milliseconds(100));
    type(" lake ");
    ASSERT_TRUE(settle());

    EXPECT_EQ(vm->searchResults().query, "lake");
    EXPECT_EQ(vm->searchResults().generation, 3);
    ASSERT_EQ(vm->searchResults().albums.size(), 1u);
    EXPECT_EQ(vm->searchResults().albums[0].id, "c");
    const auto lines = harness.linesWith("search-result=");
    ASSERT_EQ(lines.size(), 1u) << "the earlier keystrokes end silently";
    EXPECT_NE(lines[0].find("[performance] search-result="), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("0ms generation=3 albums=1 more=false"), std::string::npos) << lines[0];
    const auto ms = std::stoll(lines[0].substr(lines[0].find("search-result=") + 14));
    EXPECT_GE(ms, 250) << "timed from the keystroke, the debounce included";
}

TEST_F(ViewModelSearchTest, BlankTextOrNoServerShowsTheEmptySnapshotAtOnce) {
    seed({album("a", kServerID, "River")});
    type("river");  // no active server
    EXPECT_EQ(vm->searchResults(), SearchSnapshot::empty());
    EXPECT_EQ(harness.clock.sleepers(), 0) << "no search was started";

    connect();
    type("river");
    ASSERT_TRUE(settle());
    EXPECT_EQ(vm->searchResults().albums.size(), 1u);
    type(" \t\n ");
    EXPECT_EQ(vm->searchResults(), SearchSnapshot::empty()) << "spaces clear the results without a query";
}

TEST_F(ViewModelSearchTest, PagesHoldSixtyAlbumsAndTellWhetherMoreFollow) {
    connect();
    seed(riverAlbums(61));
    type("river");
    ASSERT_TRUE(settle());
    EXPECT_EQ(vm->searchResults().albums.size(), 60u);
    EXPECT_TRUE(vm->searchResults().hasMoreAlbums);

    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->loadMoreSearchResults(done); }));
    EXPECT_FALSE(vm->errorMessage()) << vm->errorMessage()->diagnosticCode;
    EXPECT_EQ(vm->searchResults().albums.size(), 61u);
    EXPECT_FALSE(vm->searchResults().hasMoreAlbums);
    EXPECT_FALSE(vm->isLoadingSearchPage());
    EXPECT_EQ(vm->searchResults().albums.back().id.substr(0, 1), "r");

    // With nothing more to read, a further request does nothing.
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->loadMoreSearchResults(done); }));
    EXPECT_EQ(vm->searchResults().albums.size(), 61u);
}

TEST_F(ViewModelSearchTest, ExactlySixtyMatchesGiveOnePage) {
    connect();
    seed(riverAlbums(60));
    type("river");
    ASSERT_TRUE(settle());
    EXPECT_EQ(vm->searchResults().albums.size(), 60u);
    EXPECT_FALSE(vm->searchResults().hasMoreAlbums);
    EXPECT_NE(harness.linesWith("albums=60 more=false").size(), 0u);
}

TEST_F(ViewModelSearchTest, APageOfAnOlderGenerationChangesNothing) {
    connect();
    auto albums = riverAlbums(61);
    albums.push_back(album("x", kServerID, "Lake"));
    seed(albums);
    type("river");
    ASSERT_TRUE(settle());

    bool pageEnded = false;
    vm->loadMoreSearchResults([&] { pageEnded = true; });
    EXPECT_TRUE(vm->isLoadingSearchPage());
    type("lake");  // a new generation while the page is read
    ASSERT_TRUE(harness.drainUntil([&] { return pageEnded; }));
    EXPECT_FALSE(vm->isLoadingSearchPage());
    ASSERT_TRUE(settle());
    ASSERT_EQ(vm->searchResults().albums.size(), 1u);
    EXPECT_EQ(vm->searchResults().albums[0].id, "x");
    EXPECT_EQ(vm->searchResults().query, "lake");
}

TEST_F(ViewModelSearchTest, AFailingReadShowsTheSearchErrorForTheCurrentGeneration) {
    connect();
    seed({album("a", kServerID, "River")});
    {
        sqlite::Connection second(harness.database->path());
        second.execute("DROP TABLE server_library_fts;");
    }
    type("river");
    ASSERT_TRUE(settle());
    ASSERT_TRUE(vm->errorMessage().has_value());
    EXPECT_EQ(vm->errorMessage()->diagnosticCode, "search");
    EXPECT_EQ(vm->errorMessage()->title, "Search failed.");
    EXPECT_EQ(vm->searchResults(), SearchSnapshot::empty());
    EXPECT_TRUE(harness.linesWith("search-result=").empty());
}

TEST_F(ViewModelSearchTest, EachTabChangeLogsOnceAndAReselectionWritesNothing) {
    seed({album("a"), album("b")});
    harness.capture.sink().clear();
    vm->selectTab(LibraryTab::albums);
    harness.clock.advance(std::chrono::milliseconds(42));
    vm->tabPresentationReady();
    vm->tabPresentationReady();
    vm->selectTab(LibraryTab::albums);
    vm->tabPresentationReady();

    const auto navigation = harness.linesWith("surface=");
    ASSERT_EQ(navigation.size(), 1u);
    EXPECT_NE(navigation[0].find("[navigation] surface=专辑 albums=2 artists=0"), std::string::npos) << navigation[0];
    const auto ready = harness.linesWith("tab-presentation-ready=");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_NE(ready[0].find("[performance] tab-presentation-ready=42ms tab=专辑"), std::string::npos) << ready[0];
    EXPECT_EQ(vm->selectedTab(), LibraryTab::albums);
}

}  // namespace
}  // namespace nadrel::testing

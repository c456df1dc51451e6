#include "tests/Nadrel/ViewModel/ViewModelPlayTestSupport.hpp"

namespace nadrel::testing {
namespace {

class ViewModelAlbumDetailTest : public ViewModelPlayFixture {
protected:
    std::vector<Track> tracksOf(const std::string& albumID, int count) {
        std::vector<Track> tracks;
        for (int i = 1; i <= count; ++i) tracks.push_back(track(albumID + "-t" + std::to_string(i), albumID, i));
        return tracks;
    }
    bool select(const Album& value) {
        return harness.runToEnd([&](auto done) { vm->selectAlbum(value, done); });
    }
};

TEST_F(ViewModelAlbumDetailTest, CachedTracksShowAtOnceAndOneRefreshFollows) {
    connect();
    const Album a = album("a");
    const auto cached = tracksOf("a", 2);
    harness.database->replaceAlbumTracks(cached, "a", kServerID);
    auto fresh = cached;
    fresh[1].title = "Renamed";
    serveAlbum("a", fresh);

    std::vector<bool> loadingSeen;
    vm->addObserver([&](LibraryViewModel::Field field) {
        if (field == LibraryViewModel::Field::isLoadingDetail) loadingSeen.push_back(vm->isLoadingDetail());
    });
    ASSERT_TRUE(select(a));
    EXPECT_EQ(vm->detailTracks(), cached);
    EXPECT_TRUE(vm->hasAlbumDetailTask());
    ASSERT_TRUE(harness.drainUntil([&] { return vm->detailTracks() == fresh; })) << "the refresh publishes the change";
    EXPECT_EQ(asked("getAlbum.view"), 1u);
    EXPECT_TRUE(loadingSeen.empty()) << "a local list sets no loading flag";
    EXPECT_EQ(harness.database->tracks("a", kServerID), fresh);
}

TEST_F(ViewModelAlbumDetailTest, SelectingAgainCancelsTheRunningRefresh) {
    connect();
    const Album a = album("a");
    harness.database->replaceAlbumTracks(tracksOf("a", 1), "a", kServerID);
    serveAlbum("a", tracksOf("a", 1), true);
    ASSERT_TRUE(select(a));
    ASSERT_TRUE(waitUntil([&] { return asked("getAlbum.view") == 1; }));
    ASSERT_TRUE(select(a));
    ASSERT_TRUE(harness.drainUntil([&] { return !harness.linesWith("album-detail-refresh-failed album=a").empty(); }))
        << "the first refresh ends as cancelled";
    openAlbumGate();
    ASSERT_TRUE(harness.drainUntil([&] { return asked("getAlbum.view") == 2; }));
    EXPECT_EQ(harness.linesWith("album-detail-refresh-failed").size(), 1u);
}

TEST_F(ViewModelAlbumDetailTest, AnOfflineCopyShowsItsManifestAndAnEmptyOneGoesToTheServer) {
    connect();
    const Album a = album("a");
    const auto tracks = tracksOf("a", 3);
    commitOffline(a, tracks);
    serveAlbum("a", tracks);
    ASSERT_TRUE(select(a));
    EXPECT_EQ(vm->detailTracks().size(), 3u);
    EXPECT_EQ(harness.linesWith("[offline] detail=snapshot album=a tracks=3").size(), 1u);
    ASSERT_TRUE(harness.drainUntil([&] { return asked("getAlbum.view") == 1; })) << "refreshed from the server";

    const Album b = album("b");
    commitOffline(b, {});
    serveAlbum("b", tracksOf("b", 2));
    ASSERT_TRUE(select(b));
    EXPECT_EQ(harness.linesWith("[offline] detail=snapshot album=b tracks=0").size(), 1u);
    EXPECT_EQ(vm->detailTracks(), tracksOf("b", 2)) << "fetched from the server";
}

TEST_F(ViewModelAlbumDetailTest, AServerFetchShowsLoadingAndStoresTheTracks) {
    connect();
    const Album a = album("a");
    const auto tracks = tracksOf("a", 2);
    serveAlbum("a", tracks, true);
    bool ended = false;
    vm->selectAlbum(a, [&] { ended = true; });
    ASSERT_TRUE(harness.drainUntil([&] { return vm->isLoadingDetail(); }));
    openAlbumGate();
    ASSERT_TRUE(harness.drainUntil([&] { return ended; }));
    EXPECT_FALSE(vm->isLoadingDetail());
    EXPECT_EQ(vm->detailTracks(), tracks);
    EXPECT_EQ(harness.database->tracks("a", kServerID), tracks) << "the next selection is served locally";
}

TEST_F(ViewModelAlbumDetailTest, FailuresAreLoggedAndShowNothing) {
    const Album a = album("a");
    ASSERT_TRUE(select(a));  // no local tracks and no client
    EXPECT_TRUE(vm->detailTracks().empty());
    EXPECT_EQ(asked("getAlbum.view"), 0u);

    connect();
    server.on("getAlbum.view", FakeSubsonicServer::Reply{200, FakeSubsonicServer::failed(70, "Album not found")});
    ASSERT_TRUE(select(a));
    EXPECT_FALSE(vm->isLoadingDetail());
    EXPECT_TRUE(vm->detailTracks().empty());
    EXPECT_FALSE(vm->errorMessage());
    const auto lines = harness.linesWith("album-detail-fetch-failed album=a code=");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[enrichment]"), std::string::npos);
}

// One track's duration that the server wrote as "NaN" or past a double's
// range leaves that track without a length; the album still opens and plays.
TEST_F(ViewModelAlbumDetailTest, AnIllTypedTrackNumberCostsThatNumberNotTheAlbum) {
    connect();
    const Album a = album("a");
    server.on("getAlbum.view",
              FakeSubsonicServer::Reply{200, FakeSubsonicServer::ok(
                                                 R"("album":{"id":"a","song":[)"
                                                 R"({"id":"a-t1","title":"One","track":1,"duration":"NaN","suffix":"flac"},)"
                                                 R"({"id":"a-t2","title":"Two","track":2,"duration":1e999,"suffix":"flac"},)"
                                                 R"({"id":"a-t3","title":"Three","track":3,"duration":200,"suffix":"flac"}]})")});
    ASSERT_TRUE(select(a));
    ASSERT_EQ(vm->detailTracks().size(), 3u);
    EXPECT_FALSE(vm->detailTracks()[0].duration);
    EXPECT_FALSE(vm->detailTracks()[1].duration);
    EXPECT_EQ(vm->detailTracks()[2].duration, 200.0);
    EXPECT_EQ(vm->detailTracks()[1].title, "Two");
    EXPECT_TRUE(harness.linesWith("album-detail-fetch-failed").empty());
    EXPECT_EQ(harness.linesWith("state=unreadable-field song=a-t").size(), 2u);
    EXPECT_EQ(harness.database->tracks("a", kServerID).size(), 3u);

    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->playSelectedAlbum(a, done); }));
    EXPECT_FALSE(vm->errorMessage());
    EXPECT_EQ(vm->playback()->queue().canonicalTracks().size(), 3u);
    EXPECT_EQ(vm->playback()->session().snapshot().trackID, "a-t1");
}

// The shown list stays while another album loads; it must never stand for
// the album selected since, neither on screen nor when playing.
TEST_F(ViewModelAlbumDetailTest, TracksOfAnEarlierSelectionNeverServeTheNewOne) {
    connect();
    const Album a = album("a");
    const Album b = album("b");
    harness.database->replaceAlbumTracks(tracksOf("a", 2), "a", kServerID);
    ASSERT_TRUE(select(a));
    serveAlbum("b", tracksOf("b", 3), true);

    bool ended = false;
    vm->selectAlbum(b, [&] { ended = true; });
    EXPECT_EQ(vm->detailTracks(), tracksOf("a", 2)) << "still shown while B loads";
    EXPECT_TRUE(vm->detailTracksFor(b).empty());
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->playSelectedAlbum(b, done); }));
    ASSERT_TRUE(vm->errorMessage());
    EXPECT_EQ(vm->errorMessage()->diagnosticCode, "detailsPending");
    EXPECT_TRUE(vm->playback()->queue().canonicalTracks().empty()) << "A's tracks never play under B's title";

    openAlbumGate();
    ASSERT_TRUE(harness.drainUntil([&] { return ended; }));
    EXPECT_EQ(vm->detailTracks(), tracksOf("b", 3));
    EXPECT_EQ(vm->detailTracksFor(b), tracksOf("b", 3));
    EXPECT_TRUE(vm->detailTracksFor(a).empty());
}

TEST_F(ViewModelAlbumDetailTest, AResultForAnAlbumNoLongerSelectedIsStoredButNotShown) {
    connect();
    const Album a = album("a");
    const Album b = album("b");
    serveAlbum("a", tracksOf("a", 2), true);
    bool ended = false;
    vm->selectAlbum(a, [&] { ended = true; });
    ASSERT_TRUE(harness.drainUntil([&] { return vm->isLoadingDetail(); }));
    harness.database->replaceAlbumTracks(tracksOf("b", 1), "b", kServerID);
    ASSERT_TRUE(select(b));
    openAlbumGate();
    ASSERT_TRUE(harness.drainUntil([&] { return ended; }));
    EXPECT_EQ(vm->detailTracks(), tracksOf("b", 1));
    EXPECT_EQ(harness.database->tracks("a", kServerID), tracksOf("a", 2));
}

// Closing the side panel clears the one selection the window follows:
// the running refresh publishes nothing, and the same album opens again.
TEST_F(ViewModelAlbumDetailTest, ClosingClearsTheSelectionAndTheSameAlbumOpensAgain) {
    connect();
    const Album a = album("a");
    harness.database->replaceAlbumTracks(tracksOf("a", 2), "a", kServerID);
    auto renamed = tracksOf("a", 2);
    renamed[0].title = "Renamed";
    serveAlbum("a", renamed, true);
    ASSERT_TRUE(select(a));
    ASSERT_TRUE(waitUntil([&] { return asked("getAlbum.view") == 1; }));

    std::vector<std::optional<std::string>> published;
    vm->addObserver([&](LibraryViewModel::Field field) {
        if (field == LibraryViewModel::Field::selectedAlbum)
            published.push_back(vm->selectedAlbum() ? std::optional<std::string>(vm->selectedAlbum()->id)
                                                    : std::nullopt);
    });
    vm->clearSelectedAlbum();
    EXPECT_FALSE(vm->selectedAlbum());
    EXPECT_FALSE(vm->hasAlbumDetailTask());
    EXPECT_TRUE(vm->detailTracksFor(a).empty());
    vm->clearSelectedAlbum();  // closing twice publishes once
    EXPECT_EQ(published, (std::vector<std::optional<std::string>>{std::nullopt}));
    openAlbumGate();
    ASSERT_TRUE(harness.drainUntil([&] { return !harness.linesWith("album-detail-refresh-failed album=a").empty(); }))
        << "the refresh of the closed album ends as cancelled";
    EXPECT_FALSE(vm->selectedAlbum());

    ASSERT_TRUE(select(a));
    ASSERT_TRUE(vm->selectedAlbum());
    EXPECT_EQ(vm->selectedAlbum()->id, "a");
    EXPECT_EQ(vm->detailTracksFor(a).size(), 2u);
    EXPECT_EQ(published.back(), std::optional<std::string>("a"));
}

}  // namespace
}  // namespace nadrel::testing

#include "tests/Nadrel/ViewModel/ViewModelServicesTestSupport.hpp"

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

using ViewModelServicesLoopbackTest = ViewModelServicesTest;

TEST_F(ViewModelServicesLoopbackTest, TheServerHearsOneScrobblePerPlayAndOneStarPerStar) {
    connect(/*withClient=*/true);
    harness.lastFMAccount.storeSession("sessionkey0123", "ListenerOne");

    // Two plays of one track (a replay after its play was queued), with a
    // pause and the same start seen twice in the first.
    const auto song = track("t1", 100);
    vm->scheduleScrobble(song, album());
    play(song.id);
    vm->scheduleScrobble(song, album());
    passSeconds(25);
    session().pause();
    passSeconds(40);
    session().resume(25);
    passSeconds(25);
    ASSERT_TRUE(harness.drainUntil([&] { return asked("scrobble.view").size() == 1 && outbox().empty(); }));
    vm->scheduleScrobble(song, album());
    play(song.id);
    passSeconds(50);
    ASSERT_TRUE(harness.drainUntil([&] { return asked("scrobble.view").size() == 2; }));

    Artist artist;
    artist.id = "ar1";
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->toggleFavoriteAlbum(album("al1"), done); }));
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->toggleFavoriteArtist(artist, done); }));
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->toggleFavoriteAlbum(album("al1"), done); }));
    settle();
    // Nothing more arrives once everything was delivered.
    harness.clock.advanceSeconds(5);
    settle();

    const auto scrobbles = asked("scrobble.view");
    ASSERT_EQ(scrobbles.size(), 2u);
    for (const auto& query : scrobbles) EXPECT_EQ(query.at("id"), "t1");
    const auto stars = asked("star.view");
    ASSERT_EQ(stars.size(), 2u);
    EXPECT_EQ(stars[0].at("albumId"), "al1");
    EXPECT_EQ(stars[1].at("artistId"), "ar1");
    ASSERT_EQ(asked("unstar.view").size(), 1u);
    EXPECT_EQ(asked("unstar.view")[0].at("albumId"), "al1");
    EXPECT_EQ(lastFM.received().size(), 2u) << "one Last.fm scrobble per play";
    EXPECT_TRUE(outbox().empty()) << "everything was delivered";
    EXPECT_EQ(vm->favoriteAlbumIDs(), std::set<std::string>{});
    EXPECT_EQ(vm->favoriteArtistIDs(), std::set<std::string>{"ar1"});
}

}  // namespace
}  // namespace nadrel::testing

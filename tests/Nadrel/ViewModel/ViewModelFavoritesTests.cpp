#include "Platform/Files/AtomicFile.hpp"
#include "tests/Nadrel/ViewModel/ViewModelServicesTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>

namespace nadrel::testing {
namespace {

using ViewModelFavoritesTest = ViewModelServicesTest;
using Strings = std::vector<std::string>;
using Field = LibraryViewModel::Field;

/// The two toggles differ only in kind; each row names one.
struct FavoriteKindRow {
    const char* name;
    bool album;
    const char* star;
    const char* unstar;
    const char* storeWord;
};
constexpr FavoriteKindRow kFavoriteKinds[] = {
    {"album", true, "starAlbum", "unstarAlbum", "album"},
    {"artist", false, "starArtist", "unstarArtist", "artist"},
};

TEST_F(ViewModelFavoritesTest, ATogglePassesStoreOutboxAndSetAndCoalescesBeforeDelivery) {
    connect(/*withClient=*/false);
    std::vector<Field> heard;
    vm->addObserver([&](Field field) { heard.push_back(field); });
    for (const auto& row : kFavoriteKinds) {
        SCOPED_TRACE(row.name);
        heard.clear();
        const auto toggle = [&](LibraryViewModel::Done done) {
            if (row.album) {
                vm->toggleFavoriteAlbum(album("x1"), std::move(done));
            } else {
                Artist artist;
                artist.id = "x1";
                vm->toggleFavoriteArtist(artist, std::move(done));
            }
        };
        const auto isFavorite = [&] { return row.album ? vm->isFavoriteAlbum("x1") : vm->isFavoriteArtist("x1"); };
        const auto kind = row.album ? FavoriteKind::album : FavoriteKind::artist;
        const auto field = row.album ? Field::favoriteAlbumIDs : Field::favoriteArtistIDs;

        ASSERT_TRUE(harness.runToEnd(toggle));
        EXPECT_TRUE(isFavorite());
        EXPECT_EQ(favorites().store().ids("s1", kind), std::set<std::string>{"x1"});
        EXPECT_EQ(outboxKinds().back(), std::string(row.star) + ":x1");
        EXPECT_EQ(std::count(heard.begin(), heard.end(), field), 1);

        ASSERT_TRUE(harness.runToEnd(toggle));
        EXPECT_FALSE(isFavorite());
        EXPECT_TRUE(favorites().store().ids("s1", kind).empty());
        EXPECT_EQ(outboxKinds().back(), std::string(row.unstar) + ":x1") << "the star was replaced";
        EXPECT_EQ(std::count(heard.begin(), heard.end(), field), 2);
    }
    EXPECT_EQ(outboxKinds(), (Strings{"unstarAlbum:x1", "unstarArtist:x1"}));
    settle();
    EXPECT_TRUE(server.requests().empty()) << "not connected: the changes wait in the outbox";
    EXPECT_FALSE(vm->errorMessage());
}

TEST_F(ViewModelFavoritesTest, WithoutAnActiveServerNothingChanges) {
    Artist artist;
    artist.id = "ar1";
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->toggleFavoriteArtist(artist, done); }));
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->toggleFavoriteAlbum(album(), done); }));
    EXPECT_TRUE(vm->favoriteArtistIDs().empty());
    EXPECT_TRUE(vm->favoriteAlbumIDs().empty());
    EXPECT_TRUE(favorites().store().ids("s1", FavoriteKind::artist).empty());
    EXPECT_TRUE(outbox().empty());
    EXPECT_FALSE(vm->errorMessage());
}

TEST_F(ViewModelFavoritesTest, AFailedSaveShowsTheErrorAndLeavesThePublishedSet) {
    connect(/*withClient=*/true);
    const auto expected = NadrelUserFacingError(
        NadrelUserFacingError::classify(files::FileError("replace", "favorites.json", EISDIR)));
    struct Row {
        const char* name;
        bool blockStore;
        bool storeFlipped;
        bool queued;
    };
    const Row rows[] = {
        {"unwritable favorites.json", true, true, false},
        {"unwritable outbox", false, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.blockStore) {
            blockFile(favorites().store().url());
        } else {
            blockFile(favorites().outbox().url());
        }
        const auto albumID = std::string("al-") + row.name;
        ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->toggleFavoriteAlbum(album(albumID), done); }));
        ASSERT_TRUE(vm->errorMessage());
        EXPECT_EQ(vm->errorMessage()->diagnosticCode, expected.diagnosticCode);
        EXPECT_FALSE(vm->isFavoriteAlbum(albumID));
        EXPECT_EQ(favorites().store().ids("s1", FavoriteKind::album).contains(albumID), row.storeFlipped)
            << "the store keeps its flip in memory";
        bool queued = false;
        for (const auto& entry : outbox()) queued |= entry.entityID == albumID;
        EXPECT_EQ(queued, row.queued);
        vm->dismissError();
        std::filesystem::remove_all(favorites().store().url());
        std::filesystem::remove_all(favorites().outbox().url());
    }
    settle();
    EXPECT_TRUE(asked("star.view").empty()) << "a failed toggle sends nothing";
}

TEST_F(ViewModelFavoritesTest, StarsFlipAtOnceWhileAPassWaitsForASlowServer) {
    connect(/*withClient=*/true);
    std::promise<void> release;
    const auto released = release.get_future().share();
    struct Release {
        std::promise<void>& promise;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) promise.set_value();
        }
        ~Release() { now(); }
    } releaseAtEnd{release};
    std::atomic<int> arrived{0};
    server.on("star.view", [&arrived, released](const http::LoopbackRequest&) {
        ++arrived;
        released.wait();
        return FakeSubsonicServer::Reply(200, FakeSubsonicServer::ok());
    });

    vm->toggleFavoriteAlbum(album("a0"));
    ASSERT_TRUE(harness.drainUntil([&] { return arrived.load() == 1; })) << "the first pass waits at the server";
    // More toggles than the harness has workers: none waits for that pass.
    for (int i = 1; i <= 6; ++i) {
        const auto id = "a" + std::to_string(i);
        vm->toggleFavoriteAlbum(album(id));
        ASSERT_TRUE(harness.drainUntil([&] { return vm->isFavoriteAlbum(id); })) << id;
    }
    releaseAtEnd.now();
    ASSERT_TRUE(harness.drainUntil([&] { return outbox().empty(); }));
    settle();
    EXPECT_EQ(asked("star.view").size(), 7u) << "one star per toggle, delivered by the pass that followed";
}

}  // namespace
}  // namespace nadrel::testing

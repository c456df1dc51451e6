#include "tests/Nadrel/ViewModel/ViewModelOfflineTestSupport.hpp"

#include "Nadrel/Offline/OfflineStorageBookmark.hpp"
#include "Nadrel/ViewModel/OfflineStorageRootChoice.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace nadrel::testing {
namespace {

using State = OfflineDownloadStore::State;

class ViewModelOfflineStateTest : public ViewModelOfflineFixture {
protected:
    std::vector<std::string> titles(const std::vector<Album>& albums) {
        std::vector<std::string> out;
        for (const auto& album : albums) out.push_back(album.title);
        return out;
    }
};

TEST_F(ViewModelOfflineStateTest, RefreshWithServerPublishesStatesUsageListAndCoverFiles) {
    commitOffline(offlineAlbum("a1", "Zulu"), "0123456789", std::string("PNGDATA"));
    commitOffline(offlineAlbum("a2", "Mike (stored)"), "01234");
    commitOffline(offlineAlbum("x1", "Other server", "s2"));
    store->setState("a3", "s1", State::downloading);
    auto& vm = make();
    connect();
    ViewModelOfflineTestAccess::setPresentation(
        vm, {offlineAlbum("a2", "Mike"), offlineAlbum("a3", "Alpha (downloading)"), offlineAlbum("a4", "Bravo")});

    ASSERT_TRUE(runToEnd([&](auto done) { vm.refreshOfflineState(done); }));
    EXPECT_EQ(vm.offlineStates(),
              (std::map<std::string, State>{{"a1", State::available}, {"a2", State::available}, {"a3", State::downloading}}));
    EXPECT_GE(vm.offlineStorageUsage(), 15);
    EXPECT_EQ(titles(vm.offlineAlbums()), (std::vector<std::string>{"Mike", "Zulu"}))
        << "the library's copy replaces the stored record; by title";
    ASSERT_EQ(vm.offlineArtworkFiles().size(), 1u);
    EXPECT_EQ(vm.offlineArtworkFiles().at("a1").filename(), "artwork.img");
}

TEST_F(ViewModelOfflineStateTest, RefreshWithoutServerListsEveryServersAlbumsAndKeepsCoverFiles) {
    commitOffline(offlineAlbum("a1", "Zulu"), "0123456789", std::string("PNGDATA"));
    commitOffline(offlineAlbum("x1", "Alpha", "s2"));
    auto& vm = make();
    connect();
    ASSERT_TRUE(runToEnd([&](auto done) { vm.refreshOfflineState(done); }));
    ASSERT_FALSE(vm.offlineStates().empty());
    ASSERT_EQ(vm.offlineArtworkFiles().size(), 1u);

    ViewModelOfflineTestAccess::dropSession(vm);
    ASSERT_TRUE(runToEnd([&](auto done) { vm.refreshOfflineState(done); }));
    EXPECT_TRUE(vm.offlineStates().empty());
    EXPECT_EQ(vm.offlineStorageUsage(), 0);
    auto listed = titles(vm.offlineAlbums());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Alpha", "Zulu"}));
    EXPECT_EQ(vm.offlineArtworkFiles().size(), 1u) << "the cover files keep their last value";
}

TEST_F(ViewModelOfflineStateTest, RemoveAllRemovesEveryServersAlbumsAndLogsFailures) {
    commitOffline(offlineAlbum("a1", "One"));
    commitOffline(offlineAlbum("x1", "Two", "s2"));
    // A manifest whose album record names another album cannot be removed
    // through it.
    const auto staging = store->beginStaging("a9", "s1");
    files::writeAtomically(staging / "t.media", std::string("abc"));
    store->setState("a9", "s1", State::verifying);
    store->commit("a9", "s1", {{"t", "t.media"}}, offlineAlbum("elsewhere", "Bad"), std::nullopt, std::nullopt);
    auto& vm = make();
    connect();

    ASSERT_TRUE(runToEnd([&](auto done) { vm.removeAllOffline(done); }));
    EXPECT_EQ(harness.linesWith("remove-all=failed album=elsewhere").size(), 1u);
    EXPECT_EQ(harness.linesWith("[offline] state=removed-all albums=2").size(), 1u);
    EXPECT_TRUE(store->committedManifests("s2").empty());
    EXPECT_EQ(vm.offlineAlbums().size(), 1u) << "refreshed afterwards: only the unremovable album is left";
    EXPECT_EQ(vm.errorMessage(), std::nullopt);

    ASSERT_TRUE(runToEnd([&](auto done) { vm.removeAllOffline(done); }));
    EXPECT_EQ(harness.linesWith("remove-all=failed album=elsewhere").size(), 2u);
}

TEST_F(ViewModelOfflineStateTest, RemoveOneShowsTheErrorOfItsKindAndRefreshesOnlyOnSuccess) {
    const auto userFolder = harness.folder.path() / "External";
    commitOffline(offlineAlbum("a1", "One"));
    // A root that resolves only to the folder it was made for, like one
    // restored from a bookmark.
    auto external = userStorageRoot(userFolder);
    std::filesystem::create_directories(userFolder);
    external.bookmark = offline::makeBookmark(userFolder);
    store->setDefaultRoot(external);
    commitOffline(offlineAlbum("a2", "On the external folder"));
    auto& vm = make();
    connect();

    struct Row {
        const char* name;
        std::string albumID;
        std::function<void()> prepare;
        NadrelUserFacingError::Kind kind;
    };
    const std::vector<Row> rows{
        {"never downloaded", "a7", [] {}, NadrelUserFacingError::Kind::downloadIncomplete},
        {"its folder is gone", "a2", [&] { std::filesystem::remove_all(userFolder); },
         NadrelUserFacingError::Kind::storageUnavailable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        vm.dismissError();
        row.prepare();
        ASSERT_TRUE(runToEnd([&](auto done) { vm.removeOffline(offlineAlbum(row.albumID, "X"), done); }));
        ASSERT_TRUE(vm.errorMessage());
        EXPECT_EQ(*vm.errorMessage(), NadrelUserFacingError(row.kind));
        EXPECT_TRUE(vm.offlineAlbums().empty()) << "no refresh after a failure";
    }
    vm.dismissError();
    ASSERT_TRUE(runToEnd([&](auto done) { vm.removeOffline(offlineAlbum("a1", "One"), done); }));
    EXPECT_EQ(vm.errorMessage(), std::nullopt);
    EXPECT_EQ(vm.offlineStates().count("a1"), 0u) << "refreshed";
}

TEST_F(ViewModelOfflineStateTest, ChosenFolderKeepsOneRootAcrossChoicesAndRestarts) {
    commitOffline(offlineAlbum("a1", "One"));
    auto& vm = make();
    connect();
    const auto chosen = harness.folder.path() / "Music" / "Offline";
    std::optional<std::string> shown;
    std::size_t listedWhenShown = 0;
    ASSERT_TRUE(runToEnd([&](auto done) {
        vm.addStorageFolder(chosen, [&, done](std::optional<std::string> path) {
            shown = path;
            listedWhenShown = vm.offlineAlbums().size();
            done();
        });
    }));
    EXPECT_EQ(shown, chosen.string());
    EXPECT_EQ(listedWhenShown, 1u) << "the path comes back only after the refresh";
    EXPECT_TRUE(std::filesystem::is_directory(chosen));
    ASSERT_TRUE(runToEnd([&](auto done) { vm.addStorageFolder(chosen, [done](auto) { done(); }); }));

    // A restart: a new store on the same management folder.
    OfflineDownloadStore restarted(harness.folder.path() / "Offline", harness.clock);
    restarted.setDefaultRoot(userStorageRoot(chosen));
    const auto roots = restarted.registry().roots;
    EXPECT_EQ(std::count_if(roots.begin(), roots.end(), [&](const auto& root) { return root.path == chosen.string(); }),
              1);
    EXPECT_EQ(restarted.registry().defaultRootID, userStorageRootID(chosen.string()));

    // A folder under a regular file cannot be made.
    files::writeAtomically(harness.folder.path() / "plain-file", std::string("x"));
    std::optional<std::string> refused = std::string("unset");
    ASSERT_TRUE(runToEnd([&](auto done) {
        vm.addStorageFolder(harness.folder.path() / "plain-file" / "inner", [&, done](std::optional<std::string> path) {
            refused = path;
            done();
        });
    }));
    EXPECT_EQ(refused, std::nullopt);
    EXPECT_TRUE(vm.errorMessage());
}

// A chosen folder is known by its identity, not by its path: with its disk
// unmounted, or the folder replaced by another of the same name, its albums
// are unavailable and new downloads are refused instead of landing in
// whatever now sits at the path; once it is back, all is where it was.
TEST_F(ViewModelOfflineStateTest, AChosenFolderReplacedAtItsPathIsUnavailable) {
    auto& vm = make();
    connect();
    const auto chosen = harness.folder.path() / "External" / "Music";
    ASSERT_TRUE(runToEnd([&](auto done) { vm.addStorageFolder(chosen, [done](auto) { done(); }); }));
    const auto recorded = store->registry().root(store->registry().defaultRootID);
    ASSERT_TRUE(recorded && recorded->bookmark) << "the bookmark is recorded when the folder is chosen";
    commitOffline(offlineAlbum("a1", "On the chosen folder"));
    ASSERT_TRUE(store->localFileURL("a1", "t", "s1"));
    const auto refresh = [&](auto done) { vm.refreshOfflineState(done); };
    ASSERT_TRUE(runToEnd(refresh));
    ASSERT_EQ(titles(vm.offlineAlbums()), std::vector<std::string>{"On the chosen folder"});

    // Another folder at the same path, as an empty mount point is once its
    // disk is gone.
    const auto away = harness.folder.path() / "External" / "Music-unmounted";
    std::filesystem::rename(chosen, away);
    std::filesystem::create_directories(chosen);
    ASSERT_TRUE(runToEnd(refresh));
    EXPECT_TRUE(vm.offlineAlbums().empty());
    EXPECT_EQ(vm.offlineStates().at("a1"), State::available) << "not judged while its folder is away";
    EXPECT_FALSE(store->localFileURL("a1", "t", "s1"));
    try {
        store->beginStaging("a2", "s1");
        ADD_FAILURE() << "a download began on a stand-in folder";
    } catch (const OfflineDownloadStoreError& error) {
        EXPECT_EQ(error.errorCase(), OfflineDownloadStoreError::Case::storageUnavailable);
        EXPECT_EQ(NadrelUserFacingError::classify(error), NadrelUserFacingError::Kind::storageUnavailable);
    }
    EXPECT_TRUE(std::filesystem::is_empty(chosen)) << "nothing lands in the stand-in folder";

    std::filesystem::remove(chosen);
    std::filesystem::rename(away, chosen);
    ASSERT_TRUE(runToEnd(refresh));
    EXPECT_EQ(titles(vm.offlineAlbums()), std::vector<std::string>{"On the chosen folder"});
    EXPECT_TRUE(store->localFileURL("a1", "t", "s1"));
}

TEST_F(ViewModelOfflineStateTest, InterruptedAlbumsOfThisServerResumeOnceFromTheIndexOrTheServer) {
    stallDownloads = true;
    albumSongs["a2"] = {{"t21", "body-21"}};
    store->setState("a1", "s1", State::downloading);
    store->setState("a2", "s1", State::queued);
    store->setState("a3", "s1", State::failed);
    store->setState("a5", "s1", State::staging);  // not in the library
    store->setState("a6", "s1", State::queued);   // the library's a6 is another server's
    store->setState("x1", "s2", State::downloading);
    harness.database->replaceAlbumTracks({offlineTrack("t11", "a1", 7)}, "a1", "s1");
    auto& vm = make();
    connect();
    ViewModelOfflineTestAccess::setPresentation(vm, {offlineAlbum("a1", "One"), offlineAlbum("a2", "Two"),
                                                     offlineAlbum("a3", "Three"), offlineAlbum("x1", "Other", "s2"),
                                                     offlineAlbum("a6", "Six", "s2")});
    ASSERT_TRUE(runToEnd([&](auto done) { vm.refreshOfflineState(done); }));
    startedAlbums = {offlineAlbum("a1", "One"), offlineAlbum("a2", "Two")};

    ASSERT_TRUE(runToEnd([&](auto done) { vm.resumeInterruptedDownloads(done); }));
    EXPECT_TRUE(vm.isDownloading(offlineAlbum("a1", "One")));
    EXPECT_TRUE(vm.isDownloading(offlineAlbum("a2", "Two")));
    EXPECT_FALSE(vm.isDownloading(offlineAlbum("a3", "Three")));
    EXPECT_FALSE(vm.isDownloading(offlineAlbum("x1", "Other", "s2")));
    EXPECT_FALSE(vm.isDownloading(offlineAlbum("a6", "Six", "s1")));
    EXPECT_FALSE(vm.isDownloading(offlineAlbum("a6", "Six", "s2")));
    EXPECT_EQ(vm.nowPlayingText().rfind("Resuming ", 0), 0u);
    const auto asked = server.endpointsAsked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "getAlbum.view"), 1) << "a1's tracks come from the index";
    EXPECT_EQ(harness.database->tracks("a2", "s1").size(), 1u) << "fetched tracks are kept in the index";

    ASSERT_TRUE(runToEnd([&](auto done) { vm.resumeInterruptedDownloads(done); }));
    const auto again = server.endpointsAsked();
    EXPECT_EQ(std::count(again.begin(), again.end(), "getAlbum.view"), 1) << "running downloads are not restarted";
}

TEST_F(ViewModelOfflineStateTest, NothingResumesWithoutClient) {
    store->setState("a1", "s1", State::downloading);
    auto& vm = make();
    ViewModelOfflineTestAccess::setPresentation(vm, {offlineAlbum("a1", "One")});
    ASSERT_TRUE(runToEnd([&](auto done) { vm.resumeInterruptedDownloads(done); }));
    EXPECT_FALSE(vm.isDownloading(offlineAlbum("a1", "One")));
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace nadrel::testing

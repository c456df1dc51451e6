#include "Nadrel/Offline/OfflineDownloadManager.hpp"
#include "Nadrel/Offline/OfflineStorageBookmark.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "OfflineTestSupport.hpp"
#include "Platform/Log/LogSink.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

namespace fs = std::filesystem;
using State = OfflineDownloadStore::State;
using testing::commitAlbum;

json::Json readJson(const fs::path& path) { return json::parse(*files::readFile(path)); }

class OfflineStorageRootsTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    fs::path root = folder.path() / "Offline";
    fs::path music = folder.path() / "Music";
    std::unique_ptr<OfflineDownloadStore> store = std::make_unique<OfflineDownloadStore>(root);

    OfflineStorageRoot userRoot(const std::string& id = "user-1") const {
        return {id, "Music", music.string(), std::nullopt};
    }
    void reopen() {
        store.reset();
        store = std::make_unique<OfflineDownloadStore>(root);
    }
};

TEST_F(OfflineStorageRootsTest, BuiltInRootUntilTheFirstDefaultChange) {
    log::ScopedCapture capture;
    EXPECT_EQ(store->registry().roots,
              (std::vector<OfflineStorageRoot>{{"nadrel-managed", "Offline", root.string(), std::nullopt}}));
    EXPECT_EQ(store->registry().defaultRootID, "nadrel-managed");
    commitAlbum(*store, "a1", "s1", {{"t1", "x"}});
    EXPECT_FALSE(fs::exists(root / "storage-roots.json"));

    store->setDefaultRoot(userRoot());
    EXPECT_TRUE(fs::is_directory(music));
    EXPECT_EQ(capture.sink().linesContaining("storage-root=default"),
              std::vector<std::string>{"[offline] storage-root=default id=user-1 name=Music"});
    EXPECT_EQ(readJson(root / "storage-roots.json"),
              json::parse(R"({"defaultRootID":"user-1","roots":[{"id":"nadrel-managed","displayName":"Offline","path":")" +
                          root.string() + R"("},{"id":"user-1","displayName":"Music","path":")" + music.string() +
                          R"("}]})"));

    // The same id again replaces its root and moves it to the end.
    store->setDefaultRoot({"nadrel-managed", "Offline", root.string(), std::nullopt});
    store->setDefaultRoot({"user-1", "Renamed", music.string(), std::nullopt});
    const auto registry = store->registry();
    ASSERT_EQ(registry.roots.size(), 2u);
    EXPECT_EQ(registry.roots[1].displayName, "Renamed");
}

TEST_F(OfflineStorageRootsTest, NewDefaultTakesNewDownloadsWhileOldAlbumsStayOnTheirRoot) {
    const auto first = commitAlbum(*store, "a1", "s1", {{"t1", "x"}});
    store->setDefaultRoot(userRoot());
    const auto second = commitAlbum(*store, "a2", "s1", {{"t1", "y"}});
    EXPECT_EQ(first, root / "available" / "s1" / "a1");
    EXPECT_EQ(second, music / "available" / "s1" / "a2");
    EXPECT_EQ(readJson(root / "package-locations.json"),
              json::parse(R"({"s1::a1":"nadrel-managed","s1::a2":"user-1"})"));

    reopen();
    EXPECT_EQ(store->localFileURL("a1", "t1", "s1"), first / "t1.media");
    EXPECT_EQ(store->localFileURL("a2", "t1", "s1"), second / "t1.media");
    EXPECT_EQ(store->committedManifests("s1").size(), 2u);

    // Its folder gone, an album on the user root is not judged, counted or found.
    fs::remove_all(music);
    EXPECT_EQ(store->verifiedStates("s1").at("a2"), State::available);
    EXPECT_FALSE(store->localFileURL("a2", "t1", "s1"));
    EXPECT_EQ(store->diskUsage("s1"), static_cast<std::int64_t>(fs::file_size(first / "manifest.json")) + 1);
    EXPECT_EQ(store->committedManifests("s1").size(), 1u);
    EXPECT_THROW(store->removeAlbum("a2", "s1"), OfflineDownloadStoreError);
}

TEST_F(OfflineStorageRootsTest, ARegistryWithoutTheBuiltInRootHidesAlbumsWithoutALocation) {
    commitAlbum(*store, "a1", "s1", {{"t1", "x"}});
    fs::remove(root / "package-locations.json");
    fs::create_directories(music);
    files::writeAtomically(root / "storage-roots.json",
                           R"({"roots":[{"id":"user-1","displayName":"Music","path":")" + music.string() +
                               R"("}],"defaultRootID":"user-1"})");
    reopen();
    EXPECT_FALSE(store->directory("a1", "s1", "available"));
    EXPECT_FALSE(store->localFileURL("a1", "t1", "s1"));
    EXPECT_TRUE(store->committedManifests("s1").empty());
}

TEST_F(OfflineStorageRootsTest, ABookmarkResolvesOnlyToTheFolderItWasMadeFor) {
    fs::create_directories(music);
    const auto bookmark = offline::makeBookmark(music);
    ASSERT_TRUE(bookmark);
    store->setDefaultRoot({"user-2", "Music", music.string(), bookmark});
    const auto album = commitAlbum(*store, "a1", "s1", {{"t1", "x"}});
    EXPECT_EQ(album, music / "available" / "s1" / "a1");

    reopen();  // the bookmark bytes survive the file as Base64
    EXPECT_EQ(store->registry().root("user-2")->bookmark, bookmark);
    EXPECT_TRUE(store->localFileURL("a1", "t1", "s1"));
    EXPECT_TRUE(OfflineStorageRegistry::isRootAvailable("user-2", store->registry().roots));

    // Moved away and made again under the same path, it is another folder.
    fs::rename(music, folder.path() / "Music-moved");
    fs::create_directories(music / "available" / "s1" / "a1");
    EXPECT_FALSE(OfflineStorageRegistry::isRootAvailable("user-2", store->registry().roots));
    EXPECT_FALSE(store->directory("a1", "s1", "available"));
    EXPECT_FALSE(OfflineStorageRegistry::isRootAvailable("user-9", store->registry().roots));
}

TEST_F(OfflineStorageRootsTest, RegistryFileReadsAsMissingWhenAnyRootIsIncomplete) {
    files::writeAtomically(root / "storage-roots.json",
                           R"({"roots":[{"id":"user-1","displayName":"Music"}],"defaultRootID":"user-1"})");
    reopen();
    EXPECT_EQ(store->registry(), OfflineStorageRegistry::defaultRegistry(root));
}

TEST_F(OfflineStorageRootsTest, ADefaultThatCannotBeCreatedIsRefusedAndRecordsNothing) {
    store->setDefaultRoot(userRoot());
    const auto before = store->registry();
    files::writeAtomically(folder.path() / "plain-file", "x");
    const OfflineStorageRoot blocked{"user-3", "below", (folder.path() / "plain-file" / "below").string(), std::nullopt};
    EXPECT_THROW(store->setDefaultRoot(blocked), files::FileError);
    EXPECT_EQ(store->registry(), before);
    EXPECT_EQ(readJson(root / "storage-roots.json")["defaultRootID"], before.defaultRootID);
    // New downloads still begin on the root that was the default.
    EXPECT_NO_THROW(store->beginStaging("a1", "s1"));
}

TEST_F(OfflineStorageRootsTest, ManagerReportsTheDefaultRootPath) {
    auto shared = std::make_shared<OfflineDownloadStore>(folder.path() / "Other");
    OfflineDownloadManager manager(shared, std::make_shared<ResourceScheduler>(), std::make_shared<http::HttpSession>());
    EXPECT_EQ(manager.defaultRootPath(), (folder.path() / "Other").string());
    manager.setDefaultRoot(userRoot());
    EXPECT_EQ(manager.defaultRootPath(), music.string());

    // A default id that names no root: no path, and every new download fails.
    files::writeAtomically(root / "storage-roots.json",
                           R"({"roots":[{"id":"nadrel-managed","displayName":"Offline","path":")" + root.string() +
                               R"("}],"defaultRootID":"user-gone"})");
    auto orphaned = std::make_shared<OfflineDownloadStore>(root);
    OfflineDownloadManager second(orphaned, std::make_shared<ResourceScheduler>(), std::make_shared<http::HttpSession>());
    EXPECT_EQ(second.defaultRootPath(), "");
    EXPECT_THROW(orphaned->beginStaging("a1", "s1"), OfflineDownloadStoreError);
}

TEST_F(OfflineStorageRootsTest, ManagerSnapshotFallsBackInsteadOfFailing) {
    auto shared = std::make_shared<OfflineDownloadStore>(root);
    OfflineDownloadManager manager(shared, std::make_shared<ResourceScheduler>(), std::make_shared<http::HttpSession>());
    const auto empty = manager.snapshot("s1");
    EXPECT_TRUE(empty.states.empty());
    EXPECT_EQ(empty.usage, 0);

    const auto album = commitAlbum(*shared, "a1", "s1", {{"t1", "0123456789"}});
    EXPECT_EQ(manager.snapshot("s1").usage, shared->diskUsage("s1"));
    files::writeAtomically(album / "t1.media", "0");
    const auto judged = manager.snapshot("s1");
    EXPECT_EQ(judged.states.at("a1"), State::failed);
    EXPECT_EQ(judged.usage, 0);  // a failed album no longer counts
    EXPECT_FALSE(manager.localFileURL("a9", "t1", "s1"));
}

}  // namespace
}  // namespace nadrel

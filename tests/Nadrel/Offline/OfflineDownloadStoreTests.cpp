#include "Nadrel/Offline/OfflineDownloadStore.hpp"
#include "Nadrel/Offline/OfflinePathRules.hpp"
#include "OfflineTestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace nadrel {
namespace {

namespace fs = std::filesystem;
using State = OfflineDownloadStore::State;
using StoreError = OfflineDownloadStoreError;
using testing::commitAlbum;
using testing::makeAlbum;
using testing::makeTrack;

template <typename F>
StoreError::Case storeErrorOf(F&& fn) {
    try {
        fn();
    } catch (const StoreError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no StoreError thrown";
    return StoreError::Case::invalidTransition;
}

std::set<std::string> keysOf(const json::Json& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys;
}

json::Json readJson(const fs::path& path) { return json::parse(*files::readFile(path)); }

class OfflineDownloadStoreTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    fs::path root = folder.path() / "Offline";
    FakeClock clock;
    std::unique_ptr<OfflineDownloadStore> store = std::make_unique<OfflineDownloadStore>(root, clock);

    void reopen() {
        store.reset();
        store = std::make_unique<OfflineDownloadStore>(root, clock);
    }
};

TEST_F(OfflineDownloadStoreTest, CommitMovesTheWholeStagingFolderAndWritesTheManifest) {
    clock.setWall(Date::fromReferenceSeconds(800'000'000.25));
    const auto staging = store->beginStaging("a1", "s1");
    EXPECT_EQ(staging, root / "staging" / "s1" / "a1");
    EXPECT_EQ(store->states("s1"), (std::map<std::string, State>{{"a1", State::staging}}));
    files::writeAtomically(staging / "t1.media", "0123456789");
    files::writeAtomically(staging / "t2.media", "abc");
    files::writeAtomically(staging / "t1.resume.json", R"({"validator":"\"v1\""})");
    store->setState("a1", "s1", State::verifying);

    const std::vector<Track> tracks = {makeTrack("t1"), makeTrack("t2")};
    store->commit("a1", "s1", {{"t1", "t1.media"}, {"t2", "t2.media"}}, makeAlbum("a1"), tracks, std::string("IMG"));

    const auto available = root / "available" / "s1" / "a1";
    EXPECT_FALSE(fs::exists(staging));
    for (const char* name : {"t1.media", "t2.media", "t1.resume.json", "artwork.img", "manifest.json"})
        EXPECT_TRUE(fs::exists(available / name)) << name;

    const auto manifest = readJson(available / "manifest.json");
    EXPECT_EQ(keysOf(manifest), (std::set<std::string>{"albumID", "tracks", "trackByteCounts", "committedAt", "album",
                                                        "trackList", "artworkFilename"}));
    EXPECT_EQ(manifest["albumID"], "a1");
    EXPECT_EQ(manifest["tracks"], json::parse(R"({"t1":"t1.media","t2":"t2.media"})"));
    EXPECT_EQ(manifest["trackByteCounts"], json::parse(R"({"t1":10,"t2":3})"));
    EXPECT_DOUBLE_EQ(manifest["committedAt"].get<double>(), 800'000'000.25);
    EXPECT_EQ(manifest["album"]["id"], "a1");
    EXPECT_EQ(manifest["trackList"].size(), 2u);
    EXPECT_EQ(manifest["artworkFilename"], "artwork.img");
    EXPECT_EQ(readJson(root / "states.json"), json::parse(R"({"s1::a1":"available"})"));

    EXPECT_EQ(store->manifest("a1", "s1"), (OfflineDownloadStore::AlbumContents{makeAlbum("a1"), tracks}));
    EXPECT_EQ(store->artworkURL("a1", "s1"), available / "artwork.img");
    EXPECT_EQ(store->localFileURL("a1", "t1", "s1"), available / "t1.media");
}

TEST_F(OfflineDownloadStoreTest, ManifestLeavesOutWhatWasNotGiven) {
    const auto staging = store->beginStaging("a1", "s1");
    files::writeAtomically(staging / "t1.media", "x");
    store->setState("a1", "s1", State::verifying);
    store->commit("a1", "s1", {{"t1", "t1.media"}}, std::nullopt, std::nullopt, std::string());

    const auto available = root / "available" / "s1" / "a1";
    EXPECT_EQ(keysOf(readJson(available / "manifest.json")),
              (std::set<std::string>{"albumID", "tracks", "trackByteCounts", "committedAt"}));
    EXPECT_FALSE(fs::exists(available / "artwork.img"));
    // Without an album record the album is playable but not listed.
    EXPECT_TRUE(store->localFileURL("a1", "t1", "s1"));
    EXPECT_FALSE(store->manifest("a1", "s1"));
    EXPECT_FALSE(store->artworkURL("a1", "s1"));
    EXPECT_TRUE(store->committedManifests("s1").empty());
}

TEST_F(OfflineDownloadStoreTest, AnAlbumIdentifierWithASlashIsOneFolder) {
    const auto staging = store->beginStaging("a/b", "s1");
    EXPECT_EQ(staging, root / "staging" / "s1" / "a%2Fb");
    EXPECT_EQ(store->states("s1"), (std::map<std::string, State>{{"a/b", State::staging}}));
}

TEST_F(OfflineDownloadStoreTest, LocalFileIsCheckedBySizeNotByState) {
    const auto available = commitAlbum(*store, "a1", "s1", {{"t1", "0123456789"}, {"t2", "abc"}});
    EXPECT_EQ(store->localFileURL("a1", "t1", "s1"), available / "t1.media");

    store->setState("a1", "s1", State::failed);
    EXPECT_EQ(store->localFileURL("a1", "t1", "s1"), available / "t1.media");
    EXPECT_FALSE(store->localFileURL("a1", "missing", "s1"));
    EXPECT_FALSE(store->localFileURL("other", "t1", "s1"));

    files::writeAtomically(available / "t1.media", "01234567890");  // one byte more than recorded
    EXPECT_FALSE(store->localFileURL("a1", "t1", "s1"));
    fs::remove(available / "t2.media");
    EXPECT_FALSE(store->localFileURL("a1", "t2", "s1"));

    // A manifest without byte counts accepts any non-empty file.
    auto manifest = readJson(available / "manifest.json");
    manifest.erase("trackByteCounts");
    files::writeAtomically(available / "manifest.json", json::dump(manifest));
    EXPECT_EQ(store->localFileURL("a1", "t1", "s1"), available / "t1.media");
    files::writeAtomically(available / "t1.media", "");
    EXPECT_FALSE(store->localFileURL("a1", "t1", "s1"));
}

TEST_F(OfflineDownloadStoreTest, CommitRefusesTheWrongStateATakenFolderAndUnusableFiles) {
    auto staging = store->beginStaging("a1", "s1");
    files::writeAtomically(staging / "t1.media", "x");
    store->setState("a1", "s1", State::downloading);
    EXPECT_EQ(storeErrorOf([&] { store->commit("a1", "s1", {{"t1", "t1.media"}}, {}, {}, {}); }),
              StoreError::Case::invalidTransition);

    store->setState("a1", "s1", State::verifying);
    files::writeAtomically(staging / "empty.media", "");
    EXPECT_EQ(storeErrorOf([&] { store->commit("a1", "s1", {{"t0", "empty.media"}}, {}, {}, {}); }),
              StoreError::Case::invalidTransaction);
    EXPECT_EQ(storeErrorOf([&] { store->commit("a1", "s1", {{"t0", "../../../escape"}}, {}, {}, {}); }),
              StoreError::Case::invalidTransaction);
    EXPECT_THROW(store->commit("a1", "s1", {{"t9", "absent.media"}}, {}, {}, {}), files::FileError);

    // An existing available folder is never overwritten; both stay as they were.
    const auto available = root / "available" / "s1" / "a1";
    fs::create_directories(available);
    files::writeAtomically(available / "old.media", "old");
    EXPECT_EQ(storeErrorOf([&] { store->commit("a1", "s1", {{"t1", "t1.media"}}, {}, {}, {}); }),
              StoreError::Case::invalidTransaction);
    EXPECT_TRUE(fs::exists(staging / "t1.media"));
    EXPECT_FALSE(fs::exists(staging / "manifest.json"));
    EXPECT_EQ(files::readFile(available / "old.media"), "old");

    // The commit that failed after its state change is accepted again later.
    fs::remove_all(available);
    EXPECT_NO_THROW(store->commit("a1", "s1", {{"t1", "t1.media"}}, {}, {}, {}));
    EXPECT_EQ(store->states("s1").at("a1"), State::available);
}

TEST_F(OfflineDownloadStoreTest, BeginStagingClearsOnlyAFailedAlbumsOldFolder) {
    const auto available = commitAlbum(*store, "a1", "s1", {{"t1", "x"}});
    store->setState("a1", "s1", State::failed);
    store->beginStaging("a1", "s1");
    EXPECT_FALSE(fs::exists(available));

    const auto second = commitAlbum(*store, "a2", "s1", {{"t1", "x"}});
    const auto staging = store->beginStaging("a2", "s1");
    EXPECT_TRUE(fs::exists(second / "manifest.json"));
    files::writeAtomically(staging / "t1.media", "y");
    store->setState("a2", "s1", State::verifying);
    EXPECT_EQ(storeErrorOf([&] { store->commit("a2", "s1", {{"t1", "t1.media"}}, {}, {}, {}); }),
              StoreError::Case::invalidTransaction);
}

TEST_F(OfflineDownloadStoreTest, StagingProbeResumesWhateverTheEarlierState) {
    EXPECT_FALSE(store->stagingDirectory("a1", "s1"));
    EXPECT_TRUE(store->states("s1").empty());
    for (const State earlier : {State::available, State::failed, State::verifying}) {
        SCOPED_TRACE(std::string(rawValue(earlier)));
        store->beginStaging("a1", "s1");
        store->setState("a1", "s1", earlier);
        EXPECT_EQ(store->stagingDirectory("a1", "s1"), root / "staging" / "s1" / "a1");
        EXPECT_EQ(store->states("s1").at("a1"), State::downloading);
    }
}

TEST_F(OfflineDownloadStoreTest, RemovalNeedsAManifestAndForgetsTheAlbum) {
    const auto available = commitAlbum(*store, "a1", "s1", {{"t1", "x"}});
    fs::rename(available / "manifest.json", available / "kept.json");
    EXPECT_EQ(storeErrorOf([&] { store->removeAlbum("a1", "s1"); }), StoreError::Case::noCommittedManifest);
    EXPECT_TRUE(fs::exists(available / "t1.media"));
    EXPECT_EQ(store->states("s1").at("a1"), State::available);

    fs::rename(available / "kept.json", available / "manifest.json");
    store->removeAlbum("a1", "s1");
    EXPECT_FALSE(fs::exists(available));
    EXPECT_TRUE(store->states("s1").empty());
    EXPECT_EQ(readJson(root / "package-locations.json"), json::Json::object());
    EXPECT_EQ(readJson(root / "states.json"), json::Json::object());
}

TEST_F(OfflineDownloadStoreTest, CommittedManifestsOfOneServerOrOfAll) {
    commitAlbum(*store, "a1", "s1", {{"t1", "x"}});
    commitAlbum(*store, "a2", "s2", {{"t1", "x"}});
    store->beginStaging("a3", "s1");  // not committed
    std::set<std::string> all;
    for (const auto& contents : store->committedManifests("")) all.insert(contents.album.serverID + "/" + contents.album.id);
    EXPECT_EQ(all, (std::set<std::string>{"s1/a1", "s2/a2"}));
    const auto one = store->committedManifests("s1");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].album.id, "a1");
    EXPECT_EQ(one[0].tracks.size(), 1u);
}

TEST_F(OfflineDownloadStoreTest, AManifestNamingAFileOutsideItsFolderIsNotTrusted) {
    const auto available = commitAlbum(*store, "a1", "s1", {{"t1", "x"}});
    files::writeAtomically(folder.path() / "secret", "s");
    auto manifest = readJson(available / "manifest.json");
    manifest["tracks"]["t1"] = "../../../../secret";
    manifest.erase("trackByteCounts");
    files::writeAtomically(available / "manifest.json", json::dump(manifest));
    EXPECT_FALSE(store->localFileURL("a1", "t1", "s1"));
    EXPECT_FALSE(manifestMatchesFiles(available));
}

TEST(OfflinePathRulesTest, EveryIdentifierIsOnePlainComponentOfItsOwn) {
    struct Row {
        std::string id;
        std::string name;
    };
    const std::vector<Row> rows = {
        {"tr-12_a.b", "tr-12_a.b"},
        {"http://127.0.0.1:5722", "http%3A%2F%2F127.0.0.1%3A5722"},
        {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
        {std::string("a\0b", 3), "a%00b"},
        {"50%", "50%25"},  // so "%2F" and "/" never share a name
        {"Ab~", "%41b%7E"},  // letter case counts even where the disk ignores it
        {".hidden.", "%2Ehidden%2E"},
        {"..", "%2E%2E"},
        {"X::Y", "%58%3A%3A%59"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(offline::pathComponent(row.id), row.name);
        EXPECT_EQ(offline::trackFileStem(row.id), row.name);
    }
    EXPECT_EQ(offline::pathComponent(""), std::nullopt);
    EXPECT_EQ(offline::trackFileStem(""), "%");

    // Long identifiers: a readable prefix, "~" and a digest, never splitting
    // an escape, well inside NAME_MAX; ids that differ only at the end differ.
    const std::string longA = std::string(299, 'x') + "a";
    const auto shortened = *offline::pathComponent(longA);
    EXPECT_EQ(shortened.substr(0, 81), std::string(80, 'x') + "~");
    EXPECT_EQ(shortened.size(), 113u);
    EXPECT_NE(shortened, offline::pathComponent(std::string(299, 'x') + "b"));
    const auto escaped = *offline::pathComponent(std::string(79, 'x') + std::string(100, '/'));
    EXPECT_EQ(escaped.substr(0, 80), std::string(79, 'x') + "~") << "the cut steps back over a split escape";

    EXPECT_TRUE(offline::isPlainFileName(offline::trackFileStem("../x") + ".media"));
    EXPECT_FALSE(offline::isStrictlyInside("/r/available/../x", "/r/available"));
    EXPECT_FALSE(offline::isStrictlyInside("/r/available", "/r/available/"));
    EXPECT_TRUE(offline::isStrictlyInside("/r/available/s1/a1", "/r/available/"));
}

// A damaged state file must survive the store's first write, or every
// committed album it listed would vanish.
TEST_F(OfflineDownloadStoreTest, UnusableStateFilesAreSetAsideBeforeTheFirstWrite) {
    store.reset();
    const std::map<std::string, std::string> damaged = {
        {"states.json", R"({"s1::a1":"available","s1::a2":"no-such-state"})"},
        {"storage-roots.json", "{not json"},
        {"package-locations.json", R"(["a list"])"},
    };
    for (const auto& [name, text] : damaged) files::writeAtomically(root / name, text);
    reopen();
    EXPECT_TRUE(store->states("s1").empty());
    EXPECT_EQ(store->registry(), OfflineStorageRegistry::defaultRegistry(root));

    store->beginStaging("a3", "s1");
    store->setDefaultRoot({"user-1", "Music", (folder.path() / "Music").string(), std::nullopt});
    for (const auto& [name, text] : damaged) {
        SCOPED_TRACE(name);
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.path().filename().string().starts_with(name + ".damaged-"))
                kept.push_back(*files::readFile(entry.path()));
        EXPECT_EQ(kept, std::vector<std::string>{text});
        EXPECT_TRUE(fs::exists(root / name));
    }
}

TEST_F(OfflineDownloadStoreTest, StateSurvivesReopening) {
    commitAlbum(*store, "a1", "s1", {{"t1", "x"}});
    store->beginStaging("a2", "s1");
    reopen();
    EXPECT_EQ(store->states("s1"),
              (std::map<std::string, State>{{"a1", State::available}, {"a2", State::staging}}));
    EXPECT_TRUE(store->localFileURL("a1", "t1", "s1"));
}

}  // namespace
}  // namespace nadrel

#include "Nadrel/Offline/OfflineDownloadStore.hpp"
#include "OfflineTestSupport.hpp"
#include "Platform/Log/LogSink.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

namespace fs = std::filesystem;
using State = OfflineDownloadStore::State;
using testing::commitAlbum;

json::Json readJson(const fs::path& path) { return json::parse(*files::readFile(path)); }

class OfflineStorageLimitTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    fs::path root = folder.path() / "Offline";
    FakeClock clock;
    OfflineDownloadStore store{root, clock};

    /// Commits an album of one track of `bytes` bytes at wall time `at`.
    fs::path commitAt(const std::string& albumID, double at, std::size_t bytes, const std::string& serverID = "s1") {
        clock.setWall(Date::fromReferenceSeconds(at));
        return commitAlbum(store, albumID, serverID, {{"t1", std::string(bytes, 'x')}});
    }
};

TEST_F(OfflineStorageLimitTest, DamagedAlbumIsMarkedFailedOnce) {
    log::ScopedCapture capture;
    const auto a1 = commitAlbum(store, "a1", "s1", {{"t1", "0123456789"}, {"t2", "abc"}});
    const auto a2 = commitAlbum(store, "a2", "s1", {{"t1", "0123456789"}});
    commitAlbum(store, "a3", "s1", {{"t1", "0123456789"}});
    files::writeAtomically(a1 / "t1.media", "01234");  // truncated
    fs::remove(a2 / "t1.media");

    const auto states = store.verifiedStates("s1");
    EXPECT_EQ(states, (std::map<std::string, State>{{"a1", State::failed}, {"a2", State::failed}, {"a3", State::available}}));
    EXPECT_EQ(capture.sink().linesContaining("integrity=failed").size(), 2u);
    EXPECT_EQ(readJson(root / "states.json")["s1::a1"], "failed");

    // Nothing new to judge: no line and no write.
    fs::remove(root / "states.json");
    EXPECT_EQ(store.verifiedStates("s1"), states);
    EXPECT_EQ(capture.sink().linesContaining("integrity=failed").size(), 2u);
    EXPECT_FALSE(fs::exists(root / "states.json"));
    // The damaged folder stays until a new download replaces it.
    EXPECT_TRUE(fs::exists(a1));
}

TEST_F(OfflineStorageLimitTest, WithoutByteCountsOnlyPresenceAndNonEmptinessCount) {
    const auto a1 = commitAlbum(store, "a1", "s1", {{"t1", "0123456789"}});
    auto manifest = readJson(a1 / "manifest.json");
    manifest.erase("trackByteCounts");
    files::writeAtomically(a1 / "manifest.json", json::dump(manifest));
    files::writeAtomically(a1 / "t1.media", "short");
    EXPECT_EQ(store.verifiedStates("s1").at("a1"), State::available);
    files::writeAtomically(a1 / "t1.media", "");
    EXPECT_EQ(store.verifiedStates("s1").at("a1"), State::failed);
}

TEST_F(OfflineStorageLimitTest, DiskUsageCountsEveryFileOfCommittedAlbumsOnly) {
    const auto a1 = commitAlbum(store, "a1", "s1", {{"t1", std::string(1000, 'x')}}, std::string(24, 'i'));
    const auto staging = store.beginStaging("a2", "s1");
    files::writeAtomically(staging / "t1.part", std::string(5000, 'x'));
    commitAlbum(store, "b1", "s2", {{"t1", std::string(7000, 'x')}});
    fs::create_directories(a1 / ".hidden");
    files::writeAtomically(a1 / ".hidden" / "extra", std::string(100, 'x'));
    fs::create_symlink(a1 / "t1.media", a1 / "link.media");

    const auto manifestBytes = static_cast<std::int64_t>(fs::file_size(a1 / "manifest.json"));
    EXPECT_EQ(store.diskUsage("s1"), 1000 + 24 + 100 + manifestBytes);
    EXPECT_EQ(store.availableAlbumDirectories("s1"), std::vector<fs::path>{a1});
}

TEST_F(OfflineStorageLimitTest, EvictsOldestFirstPassingOverTheProtectedAlbum) {
    commitAt("a1", 100, 1000);
    commitAt("a2", 200, 1000);
    commitAt("a3", 300, 1000);
    commitAt("a4", 400, 1000);
    commitAt("b1", 50, 1000, "s2");  // another server's albums never compete
    const std::int64_t perAlbum = store.diskUsage("s1") / 4;

    EXPECT_TRUE(store.enforceStorageLimit("s1", 0, std::nullopt).empty());
    EXPECT_TRUE(store.enforceStorageLimit("s1", -5, std::nullopt).empty());
    fs::remove(root / "states.json");
    EXPECT_TRUE(store.enforceStorageLimit("s1", 4 * perAlbum, std::nullopt).empty());
    EXPECT_FALSE(fs::exists(root / "states.json"));  // nothing evicted, nothing written

    const auto evicted = store.enforceStorageLimit("s1", 2 * perAlbum, std::string("a1"));
    EXPECT_EQ(evicted, (std::vector<std::string>{"a2", "a3"}));
    EXPECT_EQ(store.states("s1"), (std::map<std::string, State>{{"a1", State::available}, {"a4", State::available}}));
    EXPECT_FALSE(fs::exists(root / "available" / "s1" / "a2"));
    EXPECT_EQ(store.states("s2").size(), 1u);
    // Evicted albums keep their storage-root entry.
    EXPECT_TRUE(readJson(root / "package-locations.json").contains("s1::a2"));

    // Only the protected album left: the total may stay above the limit.
    EXPECT_EQ(store.enforceStorageLimit("s1", 1, std::string("a1")), (std::vector<std::string>{"a4"}));
    EXPECT_EQ(store.states("s1"), (std::map<std::string, State>{{"a1", State::available}}));
}

TEST_F(OfflineStorageLimitTest, AnAlbumWithoutAManifestIsNeitherCountedNorEvicted) {
    const auto a1 = commitAt("a1", 100, 1000);
    commitAt("a2", 200, 1000);
    fs::remove(a1 / "manifest.json");
    EXPECT_EQ(store.enforceStorageLimit("s1", 1, std::nullopt), (std::vector<std::string>{"a2"}));
    EXPECT_TRUE(fs::exists(a1 / "t1.media"));
    EXPECT_EQ(store.diskUsage("s1"), 1000);
}

// The album key comes from the stored state: with the folder's last path
// component, album "x/y" would be keyed "s1::y", another album's entry.
TEST_F(OfflineStorageLimitTest, EvictionAndIntegrityKeyAlbumsByTheirStoredIdentifier) {
    clock.setWall(Date::fromReferenceSeconds(100));
    const auto nested = commitAlbum(store, "x/y", "s1", {{"t1", std::string(1000, 'x')}});
    clock.setWall(Date::fromReferenceSeconds(200));
    commitAlbum(store, "y", "s1", {{"t1", std::string(1000, 'x')}});

    files::writeAtomically(nested / "t1.media", "short");
    const auto states = store.verifiedStates("s1");
    EXPECT_EQ(states.at("x/y"), State::failed);
    EXPECT_EQ(states.at("y"), State::available);

    store.setState("x/y", "s1", State::available);
    files::writeAtomically(nested / "t1.media", std::string(1000, 'x'));
    EXPECT_EQ(store.enforceStorageLimit("s1", 1500, std::nullopt), (std::vector<std::string>{"x/y"}));
    EXPECT_EQ(store.states("s1"), (std::map<std::string, State>{{"y", State::available}}));
    EXPECT_FALSE(fs::exists(nested));
    EXPECT_TRUE(store.localFileURL("y", "t1", "s1"));
}

}  // namespace
}  // namespace nadrel

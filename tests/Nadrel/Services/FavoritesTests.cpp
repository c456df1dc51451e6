#include "ServicesTestSupport.hpp"

#include "Platform/Files/AtomicFile.hpp"

namespace nadrel {
namespace {

namespace fs = std::filesystem;
using Kind = WritebackOutbox::Kind;
using testing::FakeSubsonicServer;

struct FavoritesTest : testing::WritebackFixture {
    FavoriteStore& store() { return repository->store(); }
    std::set<std::string> fileKeys() {
        return json::decode<std::set<std::string>>(json::parse(*files::readFile(store().url())));
    }
    void starred(const std::string& albums, const std::string& artists) {
        server.on("getStarred2.view",
                  FakeSubsonicServer::Reply(200, FakeSubsonicServer::ok(R"("starred2":{"album":[)" + albums +
                                                                        R"(],"artist":[)" + artists + "]}")));
    }
};

TEST_F(FavoritesTest, KeysSeparateServersAndKinds) {
    store().toggle("s1", FavoriteKind::album, "a1");
    store().toggle("s1", FavoriteKind::artist, "r1");
    store().toggle("s2", FavoriteKind::album, "a1");
    store().toggle("s1", FavoriteKind::album, "id:with:colons");
    EXPECT_EQ(store().ids("s1", FavoriteKind::album), (std::set<std::string>{"a1", "id:with:colons"}));
    store().replace("s1", FavoriteKind::album, {"a2"});
    EXPECT_EQ(fileKeys(), (std::set<std::string>{"s1:album:a2", "s1:artist:r1", "s2:album:a1"}));
    EXPECT_EQ(FavoriteStore(folder.path()).ids("s1", FavoriteKind::artist), (std::set<std::string>{"r1"}));

    EXPECT_TRUE(store().toggle("s3", FavoriteKind::artist, "r9"));
    EXPECT_TRUE(fileKeys().contains("s3:artist:r9"));
    EXPECT_FALSE(store().toggle("s3", FavoriteKind::artist, "r9"));
    EXPECT_FALSE(fileKeys().contains("s3:artist:r9"));
}

TEST_F(FavoritesTest, AnUndecodableFileIsSetAsideBeforeTheFirstWrite) {
    for (const char* text : {R"(["s1:album:a1", 5])", "{\"s1\":1}", "not json"}) {
        SCOPED_TRACE(text);
        fs::remove_all(folder / "aside");
        fs::create_directories(folder / "aside");
        files::writeAtomically(folder / "aside" / FavoriteStore::kFileName, text);
        FavoriteStore damaged(folder / "aside");
        EXPECT_TRUE(damaged.ids("s1", FavoriteKind::album).empty());
        damaged.toggle("s1", FavoriteKind::album, "a2");
        int setAside = 0;
        for (const auto& entry : fs::directory_iterator(folder / "aside"))
            if (entry.path().filename().string().starts_with("favorites.json.damaged-")) {
                ++setAside;
                EXPECT_EQ(files::readFile(entry.path()), text);
            }
        EXPECT_EQ(setAside, 1);
    }
    EXPECT_EQ(capture.sink().linesContaining("[favorites] favorites.json=set-aside reason=undecodable").size(), 3u);
}

TEST_F(FavoritesTest, RefreshMakesTheServerTheTruthAndOverlaysQueuedChanges) {
    store().toggle("s1", FavoriteKind::album, "old");
    store().toggle("s2", FavoriteKind::album, "other");
    starred(R"({"id":"a1"},{"id":"a2"})", R"({"id":"r1"})");
    outbox().enqueue("s1", Kind::unstarAlbum, "a1");
    outbox().enqueue("s1", Kind::starArtist, "r9");
    outbox().enqueue("s1", Kind::scrobble, "t1");
    outbox().enqueue("s2", Kind::starAlbum, "x");

    const auto sets = repository->refresh("s1", client());
    EXPECT_EQ(sets.albumIDs, (std::set<std::string>{"a2"}));
    EXPECT_EQ(sets.artistIDs, (std::set<std::string>{"r1", "r9"}));
    EXPECT_EQ(fileKeys(), (std::set<std::string>{"s1:album:a1", "s1:album:a2", "s1:artist:r1", "s2:album:other"}))
        << "the file holds the server's sets, without the overlay";
    EXPECT_TRUE(capture.sink().linesContaining("refresh=deferred").empty());
}

TEST_F(FavoritesTest, RefreshFailuresKeepTheLocalSets) {
    store().toggle("s1", FavoriteKind::album, "a1");
    outbox().enqueue("s1", Kind::starAlbum, "queued");
    struct Row {
        const char* name;
        FakeSubsonicServer::Reply reply;
    };
    const Row rows[] = {
        {"server error", FakeSubsonicServer::Reply(500, "oops")},
        {"refused", FakeSubsonicServer::Reply(200, FakeSubsonicServer::failed(0, "Generic error"))},
        {"unreachable", FakeSubsonicServer::Reply(0, "", FakeSubsonicServer::Reply::Mode::close)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        capture.sink().clear();
        server.on("getStarred2.view", row.reply);
        const auto sets = repository->refresh("s1", client());
        EXPECT_EQ(sets.albumIDs, (std::set<std::string>{"a1"})) << "no overlay on a deferred refresh";
        EXPECT_EQ(capture.sink().linesContaining("[favorites] refresh=deferred").size(), 1u);
    }
}

TEST_F(FavoritesTest, AToggleReachesTheStoreTheOutboxAndTheServer) {
    EXPECT_TRUE(store().toggle("s1", FavoriteKind::album, "a1"));
    outbox().enqueue("s1", Kind::starAlbum, "a1");
    flush();
    ASSERT_EQ(asked("star.view").size(), 1u);
    EXPECT_EQ(asked("star.view")[0].at("albumId"), "a1");
    EXPECT_TRUE(outbox().entries("s1").empty());
    EXPECT_TRUE(fileKeys().contains("s1:album:a1"));
}

TEST_F(FavoritesTest, LastFMScrobblesAreQueuedOnlyForALinkedAccountWithScrobblingOn) {
    Track track{"t1", "al1", "s1", "Song", 1, 1, std::nullopt, std::nullopt, std::nullopt};
    Album album;
    album.id = "al1";
    album.title = "Record";
    album.artistName = "Band";

    repository->enqueueLastFMScrobble(track, album, "s1", 1700000000.5);
    EXPECT_TRUE(outbox().entries("s1").empty()) << "not linked";
    link();
    account.setScrobbleEnabled(false);
    repository->enqueueLastFMScrobble(track, album, "s1", 1700000000.5);
    EXPECT_TRUE(outbox().entries("s1").empty()) << "scrobbling off";

    account.setScrobbleEnabled(true);
    repository->enqueueLastFMScrobble(track, album, "s1", 1700000000.5);
    track.duration = 245;
    repository->enqueueLastFMScrobble(track, album, "s1", 1700000100);
    const auto entries = outbox().entries("s1");
    ASSERT_EQ(entries.size(), 1u) << "one queued scrobble per track";
    EXPECT_EQ(entries[0].kind, Kind::lastFMScrobble);
    EXPECT_EQ(*entries[0].metadata, (std::map<std::string, std::string>{{"artist", "Band"},
                                                                         {"title", "Song"},
                                                                         {"album", "Record"},
                                                                         {"duration", "0.0"},
                                                                         {"timestamp", "1700000000.5"}}));
}

TEST_F(FavoritesTest, NumberTextsAreTheShortestRoundTrip) {
    struct Row {
        double value;
        const char* text;
    };
    const Row rows[] = {{245, "245.0"},       {245.6, "245.6"},   {0, "0.0"},        {0.1, "0.1"},
                        {1700000000.123, "1700000000.123"},    {1e16, "1e+16"},   {0.00001, "1e-05"},
                        {1234567890123456, "1234567890123456.0"}, {0.0001, "0.0001"}, {-2.5, "-2.5"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(FavoritesRepository::numberText(row.value), row.text);
        EXPECT_EQ(WritebackFlusher::parseNumber(row.text), row.value);
    }
}

}  // namespace
}  // namespace nadrel

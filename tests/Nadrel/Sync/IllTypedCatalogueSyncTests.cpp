// A catalogue in which some albums are written badly by the server: each
// such album stays out alone, or reads as the server meant it, and every
// other album of its page is committed.
#include "SyncTestSupport.hpp"

namespace nadrel::testing {
namespace {

class IllTypedCatalogueSyncTest : public SyncFixture {
protected:
    void sync(const FakeCatalogueServer& server, const std::string& serverID) {
        const NavidromeClient client{server.origin(), credentials, {}, "lan", std::make_shared<http::HttpSession>()};
        runDraining(main, [&] {
            return repository->commitRemoteSync(client, serverID, *scheduler, ResourcePriority::foregroundFreshness,
                                                nullptr, {}, main);
        });
    }
    std::optional<Album> liveAlbum(const std::string& serverID, const std::string& id) {
        for (auto& album : liveAlbums(serverID))
            if (album.id == id) return album;
        return std::nullopt;
    }
};

TEST_F(IllTypedCatalogueSyncTest, OneIllTypedAlbumOfEachKindLeavesEveryOtherAlbumCommitted) {
    // The first page lists 243 albums as served and 7 written badly, in
    // place of the catalogue's albums 243 to 249; the second page is every
    // entry without a usable identifier, the third the rest of the catalogue.
    FakeCatalogueServer server(catalogue(650));
    const std::vector<std::string> illTyped = {
        R"({"id":"al-name","name":1989,"artist":"Taylor"})",
        R"({"id":"al-artist","name":"Numbers","artist":311})",
        R"({"id":"al-cover","name":"Cover","coverArt":42})",
        R"({"id":"al-genre","name":"Genre","genre":80,"year":1980})",
        R"({"id":"al-created","name":"Undated","created":"14.11.2023"})",
        R"({"name":"Without Id","artist":"Nobody"})",
        R"({"id":true,"name":"Boolean Id"})",
    };
    server.override("getAlbumList2", [&](const http::LoopbackRequest& request) -> std::optional<FakeCatalogueServer::Reply> {
        const auto offset = request.query().at("offset");
        if (offset == "0") {
            std::string page = server.pageBody(0, 243);
            std::string extra;
            for (const auto& album : illTyped) extra += "," + album;
            page.insert(page.rfind(']'), extra);
            return FakeCatalogueServer::Reply{200, page};
        }
        if (offset == "250") {
            std::string entries;
            for (int index = 0; index < 250; ++index)
                entries += std::string(index ? "," : "") + R"({"name":"Nameless )" + std::to_string(index) + R"("})";
            return FakeCatalogueServer::Reply{200, FakeSubsonicServer::ok(R"("albumList2":{"album":[)" + entries + "]}")};
        }
        return std::nullopt;
    });
    sync(server, "ill");

    // Every entry counts for the server's offsets, the ones left out too:
    // a page of nothing readable is no end of the list.
    EXPECT_EQ(server.pageOffsets(), (std::vector<std::int64_t>{0, 250, 500, 650}));
    const auto albums = liveAlbums("ill");
    EXPECT_EQ(albums.size(), 243u + 4u + 150u);
    EXPECT_TRUE(liveAlbum("ill", FakeCatalogueServer::albumID(242)));
    EXPECT_TRUE(liveAlbum("ill", FakeCatalogueServer::albumID(649)));
    const auto named = liveAlbum("ill", "al-name");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->title, "1989");
    EXPECT_EQ(named->artistName, "Taylor");
    EXPECT_EQ(liveAlbum("ill", "al-artist")->artistName, "311");
    EXPECT_EQ(liveAlbum("ill", "al-cover")->coverArtID, "42");
    EXPECT_EQ(liveAlbum("ill", "al-genre")->genres, std::vector<std::string>{"80"});
    EXPECT_FALSE(liveAlbum("ill", "al-created"));
    // A title that is a number is found by search as any other.
    EXPECT_EQ(database->albums(std::string("1989"), std::string("ill")).size(), 1u);

    const auto skipped = capture.sink().linesContaining("[navidrome] state=skipped-entity album=");
    EXPECT_EQ(skipped.size(), 3u + 250u);
    EXPECT_EQ(capture.sink().linesContaining("state=skipped-entity album=al-created field=created found=string").size(), 1u);
    EXPECT_EQ(capture.sink().linesContaining("state=skipped-entity album=- field=id found=none").size(), 251u);
    EXPECT_EQ(capture.sink().linesContaining("state=skipped-entity album=- field=id found=boolean").size(), 1u);
    EXPECT_TRUE(capture.sink().linesContaining("[sync] generation=").back().ends_with("state=committed albums=397"));
    EXPECT_EQ(runsIn("committed"), 1);
}

}  // namespace
}  // namespace nadrel::testing

#include "Nadrel/Services/Lyrics/EnrichmentRepository.hpp"
#include "tests/Nadrel/ViewModel/ViewModelServicesTestSupport.hpp"

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

using ViewModelLyricsTest = ViewModelServicesTest;
using Documents = std::vector<LyricsDocument>;
using Reply = FakeSubsonicServer::Reply;

constexpr const char* kServerLyrics =
    R"("lyricsList":{"structuredLyrics":[{"lang":"xxx","synced":true,"offset":0,)"
    R"("line":[{"start":1000,"value":"one"},{"start":2000,"value":"two"}]}]})";

LyricsDocument syncedDocument(int lines) {
    LyricsDocument document;
    document.isSynced = true;
    for (int i = 0; i < lines; ++i) document.lines.push_back({i * 1000, "line " + std::to_string(i)});
    return document;
}

ServerCapabilities withSongLyrics() {
    ServerCapabilities capabilities;
    capabilities.extensions = {"songLyrics"};
    return capabilities;
}

TEST_F(ViewModelLyricsTest, ACacheHitIsPublishedAtOnceWithoutARequestOrALine) {
    connect(true, withSongLyrics());
    const Documents cached{syncedDocument(3)};
    EnrichmentRepository(*harness.settings).saveLyrics(cached, "s1", "t1");
    bool ended = false;
    vm->loadLyrics(track("t1"), album(), [&] { ended = true; });
    EXPECT_TRUE(ended) << "answered within the call";
    EXPECT_EQ(vm->lyricsDocuments(), cached);
    EXPECT_EQ(vm->lyricsTrackID(), "t1");
    EXPECT_FALSE(vm->isLoadingLyrics());
    settle();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(lrclib.received().empty());
    EXPECT_TRUE(harness.linesWith("[lyrics]").empty());
}

TEST_F(ViewModelLyricsTest, WithoutClientOrCapabilitiesNobodyIsAsked) {
    struct Row {
        const char* name;
        bool client;
        std::optional<ServerCapabilities> capabilities;
    };
    const Row rows[] = {{"no client", false, withSongLyrics()}, {"no capabilities", true, std::nullopt}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        connect(row.client, row.capabilities);
        EnrichmentRepository(*harness.settings).saveLyrics({syncedDocument(1)}, "s1", "other");
        vm->loadLyrics(track("other"), album());  // something on screen first
        bool ended = false;
        vm->loadLyrics(track("t1"), album(), [&] { ended = true; });
        EXPECT_TRUE(ended);
        EXPECT_TRUE(vm->lyricsDocuments().empty());
        EXPECT_EQ(vm->lyricsTrackID(), "t1");
        EXPECT_FALSE(vm->isLoadingLyrics());
    }
    settle();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(lrclib.received().empty());
}

TEST_F(ViewModelLyricsTest, TheServersLyricsAreShownWhileTheTrackIsCurrentAndCachedEitherWay) {
    connect(true, withSongLyrics());
    server.on("getLyricsBySongId.view", Reply(200, FakeSubsonicServer::ok(kServerLyrics)));
    vm->playback()->queue().replace({track("t1"), track("t2")}, 0);

    std::vector<bool> loading;
    vm->addObserver([&](LibraryViewModel::Field field) {
        if (field == LibraryViewModel::Field::isLoadingLyrics) loading.push_back(vm->isLoadingLyrics());
    });
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->loadLyrics(track("t1"), album(), done); }));
    ASSERT_EQ(vm->lyricsDocuments().size(), 1u);
    EXPECT_EQ(vm->lyricsDocuments()[0].lines.size(), 2u);
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));
    EXPECT_EQ(harness.linesWith("[lyrics] track=t1 source=server documents=1").size(), 1u);
    EXPECT_TRUE(lrclib.received().empty());

    // The queue moved on before the answer for t2 arrived.
    bool ended = false;
    vm->loadLyrics(track("t2"), album(), [&] { ended = true; });
    EXPECT_TRUE(vm->isLoadingLyrics());
    EXPECT_TRUE(vm->lyricsDocuments().empty()) << "nothing shown while the look-up runs";
    vm->playback()->queue().replace({track("t3")}, 0);
    ASSERT_TRUE(harness.drainUntil([&] { return ended; }));
    EXPECT_TRUE(vm->lyricsDocuments().empty());
    EXPECT_FALSE(vm->isLoadingLyrics());
    EXPECT_EQ(EnrichmentRepository(*harness.settings).loadLyrics("s1", "t2").size(), 1u) << "cached for later";
}

TEST_F(ViewModelLyricsTest, AnAnswerForAnotherPanelRequestIsNotShown) {
    // Two loads overlap: the first track's answer arrives after the panel
    // already shows the second track's lyrics, while the first still plays.
    connect(true, withSongLyrics());
    server.on("getLyricsBySongId.view", Reply(200, FakeSubsonicServer::ok(kServerLyrics)));
    vm->playback()->queue().replace({track("t1")}, 0);
    const Documents second{syncedDocument(4)};
    EnrichmentRepository(*harness.settings).saveLyrics(second, "s1", "t2");
    bool ended = false;
    vm->loadLyrics(track("t1"), album(), [&] { ended = true; });
    vm->loadLyrics(track("t2"), album());
    ASSERT_TRUE(harness.drainUntil([&] { return ended; }));
    EXPECT_EQ(vm->lyricsTrackID(), "t2");
    EXPECT_EQ(vm->lyricsDocuments(), second);
}

TEST_F(ViewModelLyricsTest, AnUndecodableCacheEntryIsAMissAndAFailingServerFallsBackToLRCLIB) {
    connect(true, withSongLyrics());
    server.on("getLyricsBySongId.view", Reply(500, "broken"));
    lrclib.on("/api/get", {200, R"({"trackName":"Song t1","artistName":"Band","plainLyrics":"la la"})"});
    vm->playback()->queue().replace({track("t1")}, 0);
    const std::string junk = R"([{"kind":"chorus","offsetMilliseconds":0,"isSynced":false,"lines":[]}])";
    harness.settings->set(EnrichmentRepository::key("s1", "t1"), std::vector<std::uint8_t>(junk.begin(), junk.end()));
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->loadLyrics(track("t1"), album(), done); }));
    ASSERT_EQ(vm->lyricsDocuments().size(), 1u);
    EXPECT_EQ(vm->lyricsDocuments()[0].lines[0].value, "la la");
    EXPECT_EQ(harness.linesWith("[lyrics] track=t1 source=online documents=1").size(), 1u);
    ASSERT_EQ(lrclib.received().size(), 1u);
    EXPECT_EQ(lrclib.received()[0].items[1], (std::pair<std::string, std::string>{"artist_name", "Band"}));
}

TEST_F(ViewModelLyricsTest, TheCurrentTracksLyricsAreLoadedWithItsPresentedAlbum) {
    connect(true, ServerCapabilities{});
    lrclib.on("/api/get", {200, R"({"trackName":"Song t1","artistName":"Band","plainLyrics":"la"})"});
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->loadLyricsOfCurrentTrack(done); }));
    EXPECT_FALSE(vm->lyricsTrackID()) << "no current track: nothing to load";
    vm->playback()->queue().replace({track("t1")}, 0);
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->loadLyricsOfCurrentTrack(done); }));
    EXPECT_EQ(vm->lyricsTrackID(), "t1");
    ASSERT_EQ(lrclib.received().size(), 1u);
    EXPECT_EQ(lrclib.received()[0].items.size(), 2u) << "track name and duration; the album is not presented";
}

}  // namespace
}  // namespace nadrel::testing

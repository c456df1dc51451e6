#include "ServicesTestSupport.hpp"

#include "Platform/Http/HttpError.hpp"

#include <future>

namespace nadrel {
namespace {

namespace fs = std::filesystem;
using Kind = WritebackOutbox::Kind;
using testing::FakeLastFM;
using testing::FakeSubsonicServer;

struct FlusherTest : testing::WritebackFixture {};

TEST_F(FlusherTest, NothingDueSendsNothing) {
    outbox().enqueue("s1", Kind::starAlbum, "a1");
    outbox().markFailed(outbox().entries("s1")[0].id, "down", clock.wallNow());
    outbox().enqueue("s2", Kind::starAlbum, "other-server");
    capture.sink().clear();
    flush();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(lastFM.received().empty());
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(outbox().entries("s2").size(), 1u) << "another server's entries are never touched";
}

TEST_F(FlusherTest, DeliversEachKindAndEndsThePassAtTheFirstFailure) {
    outbox().enqueue("s1", Kind::starAlbum, "a1");
    outbox().enqueue("s1", Kind::unstarArtist, "r1");
    outbox().enqueue("s1", Kind::scrobble, "t1");
    server.on("unstar.view", FakeSubsonicServer::Reply(200, FakeSubsonicServer::failed(70, "Artist not found")));
    flush();

    EXPECT_EQ(asked("star.view").size(), 1u);
    EXPECT_EQ(asked("star.view")[0].at("albumId"), "a1");
    ASSERT_EQ(asked("unstar.view").size(), 1u);
    EXPECT_EQ(asked("unstar.view")[0].at("artistId"), "r1");
    EXPECT_TRUE(asked("scrobble.view").empty()) << "the third entry waits for a later pass";
    const auto left = outbox().entries("s1");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].kind, Kind::unstarArtist);
    EXPECT_EQ(left[0].attempts, 1);
    EXPECT_EQ(left[0].nextAttemptAt, clock.wallNow().addingSeconds(30));
    EXPECT_EQ(left[0].lastError, "Artist not found");
    EXPECT_EQ(left[1].attempts, 0);
    EXPECT_EQ(capture.sink().linesContaining("[writeback]"),
              (std::vector<std::string>{"[writeback] kind=unstarArtist retry=scheduled attempts=1"}));

    server.on("unstar.view", FakeSubsonicServer::Reply(200, FakeSubsonicServer::ok()));
    clock.setWall(clock.wallNow().addingSeconds(30));
    flush();
    EXPECT_TRUE(outbox().entries("s1").empty());
    ASSERT_EQ(asked("scrobble.view").size(), 1u);
    EXPECT_EQ(asked("scrobble.view")[0].at("id"), "t1");
    EXPECT_EQ(asked("scrobble.view")[0].at("submission"), "true");
}

TEST_F(FlusherTest, OverlappingCallsNeverDeliverAnEntryTwice) {
    outbox().enqueue("s1", Kind::scrobble, "t1");
    std::promise<void> firstArrived;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> calls{0};
    server.on("scrobble.view", [&](const http::LoopbackRequest&) {
        if (calls.fetch_add(1) == 0) {
            firstArrived.set_value();
            released.wait();
        }
        return FakeSubsonicServer::Reply(200, FakeSubsonicServer::ok());
    });
    std::promise<void> secondWaits;
    repository->flusher().setOnWaitForRunningPass([&] { secondWaits.set_value(); });

    auto first = std::async(std::launch::async, [&] { flush(); });
    firstArrived.get_future().wait();
    auto second = std::async(std::launch::async, [&] { flush(); });
    secondWaits.get_future().wait();
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    release.set_value();
    first.get();
    second.get();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(outbox().entries("s1").empty());
}

TEST_F(FlusherTest, ADeliveryWhoseRemovalCannotBeSavedIsRetried) {
    outbox().enqueue("s1", Kind::starAlbum, "a1");
    // A folder where the file belongs makes every save fail.
    fs::remove(outbox().url());
    fs::create_directories(outbox().url() / "blocker");
    flush();
    EXPECT_EQ(asked("star.view").size(), 1u);
    ASSERT_EQ(outbox().entries("s1").size(), 1u);
    EXPECT_EQ(outbox().entries("s1")[0].attempts, 1);
    EXPECT_EQ(capture.sink().linesContaining("kind=starAlbum retry=scheduled attempts=1").size(), 1u);

    fs::remove_all(outbox().url());
    clock.setWall(clock.wallNow().addingSeconds(30));
    flush();
    EXPECT_EQ(asked("star.view").size(), 2u);
    EXPECT_TRUE(outbox().entries("s1").empty());
}

TEST_F(FlusherTest, LastFMScrobbleParametersComeFromTheMetadata) {
    link();
    struct Row {
        const char* name;
        std::map<std::string, std::string> metadata;
        std::map<std::string, std::string> expected;  // "" = absent
    };
    const Row rows[] = {
        {"rounded duration, cut timestamp", {{"artist", "A"}, {"title", "T"}, {"album", "L"}, {"duration", "245.5"}, {"timestamp", "1000.9"}},
         {{"duration", "246"}, {"timestamp", "1000"}, {"album", "L"}}},
        {"245.6", {{"artist", "A"}, {"title", "T"}, {"duration", "245.6"}, {"timestamp", "1"}},
         {{"duration", "246"}, {"album", ""}}},
        {"zero duration, empty album", {{"artist", "A"}, {"title", "T"}, {"album", ""}, {"duration", "0.0"}, {"timestamp", "5"}},
         {{"duration", ""}, {"album", ""}}},
        {"negative duration", {{"artist", "A"}, {"title", "T"}, {"duration", "-3"}, {"timestamp", "5"}},
         {{"duration", ""}}},
        {"missing duration and timestamp", {{"artist", "A"}, {"title", "T"}}, {{"duration", ""}, {"timestamp", "0"}}},
        {"exponent and hexadecimal", {{"artist", "A"}, {"title", "T"}, {"duration", "0x10"}, {"timestamp", "1.7e9"}},
         {{"duration", "16"}, {"timestamp", "1700000000"}}},
    };
    int track = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        outbox().enqueueLastFMScrobble("s1", "t" + std::to_string(++track), row.metadata);
        flush();
        ASSERT_FALSE(lastFM.received().empty());
        const auto form = lastFM.received().back().form;
        EXPECT_EQ(form.at("method"), "track.scrobble");
        EXPECT_EQ(form.at("sk"), "sessionkey0123");
        EXPECT_EQ(form.at("artist"), "A");
        EXPECT_EQ(form.at("track"), "T");
        for (const auto& [name, value] : row.expected) {
            if (value.empty()) {
                EXPECT_FALSE(form.contains(name)) << name;
            } else {
                EXPECT_EQ(form.count(name) ? form.at(name) : "<absent>", value) << name;
            }
        }
        EXPECT_TRUE(outbox().entries("s1").empty());
    }
    EXPECT_EQ(lastFM.rejected(), 0);
}

TEST_F(FlusherTest, LastFMEntriesAreSkippedOrFailedInTheDocumentedOrder) {
    const auto cannotParse = http::HttpError(http::URLErrorCode::cannotParseResponse).description();
    struct Row {
        const char* name;
        bool linked;
        bool enabled;
        std::map<std::string, std::string> metadata;
        bool failed;  // else skipped
    };
    const Row rows[] = {
        {"switched off, bad metadata", true, false, {{"artist", "A"}}, false},
        {"not linked, good metadata", false, true, {{"artist", "A"}, {"title", "T"}}, false},
        {"not linked, no title", false, true, {{"artist", "A"}}, true},
        {"linked, no metadata", true, true, {}, true},
        {"linked, duration with a leading space", true, true, {{"artist", "A"}, {"title", "T"}, {"duration", " 5"}}, true},
        {"linked, timestamp with trailing text", true, true, {{"artist", "A"}, {"title", "T"}, {"timestamp", "5s"}}, true},
        {"linked, infinite timestamp", true, true, {{"artist", "A"}, {"title", "T"}, {"timestamp", "inf"}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(outbox().url());
        repository = std::make_unique<FavoritesRepository>(
            std::make_unique<FavoriteStore>(folder.path()), std::make_unique<WritebackOutbox>(folder.path(), clock),
            std::make_unique<WritebackFlusher>(account, webService, clock), account);
        if (row.linked) link();
        else if (account.isLinked()) account.disconnect();
        account.setScrobbleEnabled(row.enabled);
        outbox().enqueueLastFMScrobble("s1", "t1", row.metadata);
        outbox().enqueue("s1", Kind::starAlbum, "after");
        flush();
        const auto left = outbox().entries("s1");
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(left[0].kind, Kind::lastFMScrobble);
        if (row.failed) {
            EXPECT_EQ(left[0].attempts, 1);
            EXPECT_EQ(left[0].lastError, cannotParse);
            EXPECT_EQ(left.size(), 2u) << "the pass ended";
        } else {
            EXPECT_EQ(left[0].attempts, 0);
            EXPECT_FALSE(left[0].lastError);
            EXPECT_EQ(left.size(), 1u) << "later entries are still delivered";
        }
    }
    EXPECT_TRUE(lastFM.received().empty());
}

TEST_F(FlusherTest, ALastFMErrorIsRecordedAndRetried) {
    link();
    lastFM.on("track.scrobble", FakeLastFM::Reply{200, R"({"error":9,"message":"Invalid session key - Please re-authenticate"})"});
    outbox().enqueueLastFMScrobble("s1", "t1", {{"artist", "A"}, {"title", "T"}, {"timestamp", "1"}});
    flush();
    const auto entry = outbox().entries("s1").at(0);
    EXPECT_EQ(entry.attempts, 1);
    EXPECT_EQ(entry.lastError, "Invalid session key - Please re-authenticate");
    EXPECT_TRUE(account.isLinked()) << "a Last.fm error does not unlink";
}

}  // namespace
}  // namespace nadrel

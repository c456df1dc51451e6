#include "tests/Nadrel/ViewModel/ViewModelServicesTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace nadrel::testing {
namespace {

using ViewModelScrobbleTest = ViewModelServicesTest;
using Strings = std::vector<std::string>;

TEST_F(ViewModelScrobbleTest, APlayIsQueuedOnceItsThresholdOfPlayingIsReached) {
    connect(/*withClient=*/false);
    struct Row {
        const char* name;
        std::optional<double> duration;
        int threshold;
    };
    const Row rows[] = {
        {"no duration", std::nullopt, 30},
        {"negative duration", -20.0, 30},
        {"100 s", 100.0, 50},
        {"1000 s", 1000.0, 240},
    };
    int queued = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto t = track(std::string("t-") + row.name, row.duration);
        vm->scheduleScrobble(t, album());
        play(t.id);
        passSeconds(row.threshold - 1);
        settle();
        EXPECT_EQ(outbox().size(), static_cast<std::size_t>(queued));
        passSecond();
        ++queued;
        ASSERT_TRUE(harness.drainUntil([&] { return outbox().size() == static_cast<std::size_t>(queued); }));
        EXPECT_EQ(outboxKinds().back(), "scrobble:" + t.id);
        EXPECT_TRUE(vm->scrobbledTrackIDs().contains(t.id));
        EXPECT_TRUE(timer()->hasEnded());
    }
    settle();
    EXPECT_TRUE(server.requests().empty()) << "without a client the plays wait in the outbox";
}

TEST_F(ViewModelScrobbleTest, PausedSecondsAndAnotherTracksSecondsDoNotCount) {
    connect(false);
    const auto first = track("t1", 100);
    vm->scheduleScrobble(first, album());
    play(first.id);
    passSeconds(20);
    session().pause();
    passSeconds(60);
    EXPECT_EQ(timer()->listenedSeconds(), 20) << "a minute of pause adds nothing";

    // A track the view model did not see start (its album is not presented,
    // so nothing scheduled it) plays next: its seconds are not the first
    // track's, which must not be scrobbled unheard.
    play("t-unseen");
    passSeconds(120);
    EXPECT_EQ(timer()->listenedSeconds(), 20);
    settle();
    EXPECT_TRUE(outbox().empty());

    // Back on the scheduled track, the remaining 30 seconds complete it.
    play(first.id);
    passSeconds(30);
    ASSERT_TRUE(harness.drainUntil([&] { return outbox().size() == 1; }));
    EXPECT_EQ(outboxKinds(), Strings{"scrobble:t1"});
}

TEST_F(ViewModelScrobbleTest, ANewSchedulingReplacesTheTimerAndCountsFromItself) {
    connect(false);
    const auto first = track("t1", 100);
    vm->scheduleScrobble(first, album());
    const auto earlier = holdTimer();
    play(first.id);
    passSeconds(40);

    // The same start seen twice (play action, then the started hook).
    vm->scheduleScrobble(first, album());
    EXPECT_TRUE(earlier->isCancelled());
    passSeconds(49);
    settle();
    EXPECT_TRUE(outbox().empty()) << "counted from the later scheduling";
    passSecond();
    ASSERT_TRUE(harness.drainUntil([&] { return outbox().size() == 1; }));

    // Another track started before its threshold: only it can be queued.
    const auto second = track("t2", 100), third = track("t3", 100);
    vm->scheduleScrobble(second, album());
    play(second.id);
    passSeconds(10);
    vm->scheduleScrobble(third, album());
    play(third.id);
    passSeconds(50);
    ASSERT_TRUE(harness.drainUntil([&] { return outbox().size() == 2; }));
    EXPECT_EQ(outboxKinds(), (Strings{"scrobble:t1", "scrobble:t3"}));
}

TEST_F(ViewModelScrobbleTest, ANaNDurationStartsNoTimerButStillCancelsTheOldOne) {
    connect(false);
    vm->scheduleScrobble(track("t1", 100), album());
    const auto earlier = holdTimer();
    play("t1");
    vm->scheduleScrobble(track("t2", std::numeric_limits<double>::quiet_NaN()), album());
    EXPECT_TRUE(earlier->isCancelled());
    EXPECT_EQ(timer(), earlier.get()) << "no new timer";
    harness.clock.advanceSeconds(300);
    settle();
    EXPECT_TRUE(outbox().empty());
}

TEST_F(ViewModelScrobbleTest, LastFMEntryOnlyWithALinkedAccountAndScrobblingOn) {
    struct Row {
        const char* name;
        bool linked;
        bool enabled;
        bool expectLastFM;
    };
    const Row rows[] = {
        {"linked and on", true, true, true},
        {"linked, switched off", true, false, false},
        {"not linked", false, true, false},
    };
    connect(false);
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.linked) harness.lastFMAccount.storeSession("sessionkey0123", "ListenerOne");
        harness.lastFMAccount.setScrobbleEnabled(row.enabled);
        const auto t = track("t" + std::to_string(++index), 60);
        vm->scheduleScrobble(t, album());
        play(t.id);
        passSeconds(29);
        const double reachedAt = harness.clock.wallNow().unixSeconds() + 1;
        passSecond();
        ASSERT_TRUE(harness.drainUntil([&] {
            for (const auto& entry : outbox())
                if (entry.entityID == t.id && entry.kind == WritebackOutbox::Kind::scrobble) return true;
            return false;
        }));
        settle();
        std::optional<WritebackOutbox::Entry> lastFMEntry;
        for (const auto& entry : outbox())
            if (entry.entityID == t.id && entry.kind == WritebackOutbox::Kind::lastFMScrobble) lastFMEntry = entry;
        ASSERT_EQ(lastFMEntry.has_value(), row.expectLastFM);
        if (lastFMEntry) {
            const auto& details = *lastFMEntry->metadata;
            EXPECT_EQ(details.at("artist"), "Band");
            EXPECT_EQ(details.at("title"), t.title);
            EXPECT_EQ(details.at("album"), "Record");
            EXPECT_EQ(details.at("duration"), "60.0");
            EXPECT_EQ(details.at("timestamp"), FavoritesRepository::numberText(reachedAt))
                << "stamped when the threshold was reached";
        }
        if (row.linked) harness.lastFMAccount.disconnect();
    }
}

TEST_F(ViewModelScrobbleTest, WithoutAnActiveServerThePlayIsLost) {
    vm->scheduleScrobble(track("t1", 60), album());
    play("t1");
    passSeconds(30);
    settle();
    EXPECT_TRUE(outbox().empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ViewModelScrobbleTest, AFailedOutboxSaveIsLoggedAndLastFMAndTheFlushStillRun) {
    connect(/*withClient=*/true);
    harness.lastFMAccount.storeSession("sessionkey0123", "ListenerOne");
    blockFile(favorites().outbox().url());
    auto noArtist = album();
    noArtist.artistName.clear();  // an album without artist name changes nothing here
    vm->scheduleScrobble(track("t1", 60), noArtist);
    play("t1");
    passSeconds(30);
    ASSERT_TRUE(harness.drainUntil([&] { return asked("scrobble.view").size() == 1; }))
        << "the entry kept in memory is still delivered";
    settle();
    EXPECT_EQ(harness.linesWith("[writeback] kind=scrobble enqueue=failed").size(), 1u);
    EXPECT_EQ(asked("scrobble.view")[0].at("id"), "t1");
    bool lastFMQueued = false;
    for (const auto& entry : outbox()) lastFMQueued |= entry.kind == WritebackOutbox::Kind::lastFMScrobble;
    EXPECT_TRUE(lastFMQueued) << "the Last.fm entry was still tried (kept in memory)";
}

}  // namespace
}  // namespace nadrel::testing

/*
 * Tests when a freshness check leaves a server's library alone, when it refreshes it, and what
 * watermark it stores. A typical case seeds a stored watermark, sets how a loopback server answers
 * the scan-status probe and the album pages, runs the coordinator's check, then compares the
 * outcome, the stored watermark and the live albums. Cases that share a server stay apart by using
 * their own server ids. Times are compared exactly with the fixture's clock, so it must move only
 * when a test advances it.
 */
#include "Nadrel/Sync/LibraryFreshnessFile.hpp"
#include "Nadrel/Sync/LibrarySyncCancellation.hpp"
#include "SyncTestSupport.hpp"

#include <latch>
#include <limits>

namespace nadrel::testing {
namespace {

using Reply = FakeCatalogueServer::Reply;
using Decision = LibraryFreshnessDecision;
using Trigger = LibraryRefreshTrigger;
using Probe = Decision::ProbeReason;
using Refresh = Decision::RefreshReason;
using Idle = Decision::IdleReason;
using Outcome = LibrarySyncCoordinator::FreshnessOutcome;
using FollowUp = Outcome::FollowUp;

// The same instant as the lastScan text in the replies below. Seeds that hold it with a count of 8
// match kUnchanged, so the constant and the texts must change together.
const Date kLastScan = Date::fromUnixSeconds(1714979289);  // 2024-05-06T07:08:09Z
constexpr const char* kUnchanged = R"("scanStatus":{"scanning":false,"count":8,"lastScan":"2024-05-06T07:08:09Z"})";
// Only the count differs from kUnchanged, so a refresh decided on this reply comes from the song
// count and not from the date.
constexpr const char* kMoreSongs = R"("scanStatus":{"scanning":false,"count":9,"lastScan":"2024-05-06T07:08:09Z"})";
// The facts equal those of kUnchanged; the scanning flag alone must make the check wait.
constexpr const char* kScanning = R"("scanStatus":{"scanning":true,"count":8,"lastScan":"2024-05-06T07:08:09Z"})";
// With neither a count nor a date there is nothing to compare with the watermark, so the time
// since the last sync decides.
constexpr const char* kNoEvidence = R"("scanStatus":{"scanning":false})";

class FreshnessCheckTest : public SyncFixture {
protected:
    // The 8 albums have nothing to do with the count of 8 in the scan replies. Those are fixed
    // texts, so a test can report a change without changing the catalogue, or the reverse.
    FakeCatalogueServer lan{catalogue(8)};

    // Every id leads to the same server, but the freshness file and the stored albums are looked
    // up by id, so a new id starts with neither.
    LibrarySyncCoordinator::SavedConnection savedFor(const std::string& id) {
        auto server = serverAt(lan.origin());
        server.id = id;
        return {server, credentials, {}, sorvan::SVStreamingPolicy::defaultPolicy()};
    }

    // Lets exceptions from the check through, which the failing and cancelled cases rely on.
    Outcome check(const LibrarySyncCoordinator::SavedConnection& saved, Trigger trigger, std::int64_t deferred = 0,
                  std::shared_ptr<LibrarySyncCancellation> cancellation = nullptr,
                  LibrarySyncCoordinator::ProgressCallback progress = {}) {
        return runDraining(main, [&] {
            return coordinator->checkFreshness(trigger, saved, deferred, cancellation, progress);
        });
    }

    /// The scan-status reply: facts, or silence (the connection is cut).
    void scanStatus(std::optional<const char*> facts) {
        // An override wins over the scan status set in the server, so one left by an earlier
        // silent case must be cleared or the facts would never be sent.
        if (facts) {
            lan.clearOverride("getScanStatus");
            lan.setScanStatus(std::string(*facts));
        } else {
            lan.override("getScanStatus", [](const http::LoopbackRequest&) {
                return std::optional<Reply>(Reply{200, "", Reply::Mode::close});
            });
        }
    }
    // Fails the album pages only. The probe is still answered, so a case can have a good probe
    // followed by a failed sync.
    void pagesFail(bool fail) {
        if (!fail) return lan.clearOverride("getAlbumList2");
        lan.override("getAlbumList2", [](const http::LoopbackRequest&) { return std::optional<Reply>(Reply{500, ""}); });
    }

    // Counts back from the clock's present time, so the same call gives another date once a test
    // has advanced the clock.
    Date ago(double seconds) { return clock.wallNow().addingSeconds(-seconds); }
};

TEST_F(FreshnessCheckTest, EachPathRecordsItsWatermark) {
    const Date now = clock.wallNow();
    const auto watermark = [](std::optional<Date> probed, std::optional<Date> refreshed,
                              std::optional<Date> lastScan = std::nullopt,
                              std::optional<std::int64_t> songCount = std::nullopt,
                              std::optional<Date> failed = std::nullopt, std::int64_t failures = 0) {
        // The lambda takes the probe and refresh times first because most rows need just those;
        // the watermark itself starts with the scan facts, so the arguments are reordered here.
        return LibraryFreshnessWatermark{lastScan, songCount, probed, refreshed, failed, failures};
    };
    // The rows pin the 300 second rule from both sides: without evidence, a sync 299 s ago is
    // recent enough to stay idle, while one 300 s ago is refreshed.
    const struct {
        const char* name;
        // A manual trigger is not held back by an earlier failure: it probes 10 s after one, where
        // homeAppear stays idle 30 s after a single failure.
        Trigger trigger;
        // How many rechecks have already been put off because of a scan. With 3 a scanning server
        // gives a follow-up of 20; with 15 the limit is reached and none is asked for.
        std::int64_t deferred;
        std::optional<LibraryFreshnessWatermark> seed;  // none: no freshness file
        std::optional<const char*> scan;                // none: the probe goes unanswered
        // A failed sync keeps the old scan facts. In the last row the server reports 8 songs
        // against a stored 2, and 2 stays stored, so the next check still sees the difference.
        bool syncFails;
        Decision decision;
        // An answered probe clears the failures, as from 4 to 0 at the recheck limit, unless the
        // sync after it fails. A further failure adds one, as from 2 to 3, but a count at the
        // largest 64-bit value stays there instead of overflowing.
        LibraryFreshnessWatermark recorded;
        bool talksToServer;
        // An unanswered probe gives no session by itself, but a sync that then succeeds does.
        bool session;
        bool committed;
        FollowUp followUp;
    } rows[] = {
        {"checked recently", Trigger::homeAppear, 0, watermark(ago(5), ago(5)), kUnchanged, false,
         Decision::idle(Idle::checkedRecently), watermark(ago(5), ago(5)), false, false, false, FollowUp::none()},
        {"backing off after an unanswered probe", Trigger::homeAppear, 0,
         watermark(ago(30), ago(120), std::nullopt, std::nullopt, ago(30), 1), kUnchanged, false,
         Decision::idle(Idle::backingOff), watermark(ago(30), ago(120), std::nullopt, std::nullopt, ago(30), 1),
         false, false, false, FollowUp::none()},
        {"never established, sync succeeds", Trigger::launch, 0, std::nullopt, kUnchanged, false,
         Decision::refresh(Refresh::neverEstablished), watermark(now, now, kLastScan, 8), true, true, true,
         FollowUp::none()},
        {"never established, sync fails", Trigger::launch, 0, std::nullopt, kUnchanged, true,
         Decision::refresh(Refresh::neverEstablished),
         watermark(std::nullopt, std::nullopt, std::nullopt, std::nullopt, now, 1), true, false, false,
         FollowUp::none()},
        {"probe unanswered within 300 s of the last sync", Trigger::launch, 0, watermark(ago(3600), ago(120)),
         std::nullopt, false, Decision::idle(Idle::probeUnavailable),
         watermark(ago(3600), ago(120), std::nullopt, std::nullopt, now, 1), true, false, false, FollowUp::none()},
        {"hand-edited failure count at its limit", Trigger::manual, 0,
         watermark(ago(3600), ago(120), std::nullopt, std::nullopt, ago(10), std::numeric_limits<std::int64_t>::max()),
         std::nullopt, false, Decision::idle(Idle::probeUnavailable),
         watermark(ago(3600), ago(120), std::nullopt, std::nullopt, now, std::numeric_limits<std::int64_t>::max()),
         true, false, false, FollowUp::none()},
        {"probe unanswered, sync succeeds", Trigger::launch, 0, watermark(ago(3600), ago(600), kLastScan, 3),
         std::nullopt, false, Decision::refresh(Refresh::probeUnavailable), watermark(now, now, kLastScan, 3), true,
         true, true, FollowUp::none()},
        {"probe unanswered, sync fails", Trigger::launch, 0,
         watermark(ago(3600), ago(600), std::nullopt, std::nullopt, ago(7200), 2), std::nullopt, true,
         Decision::refresh(Refresh::probeUnavailable),
         watermark(ago(3600), ago(600), std::nullopt, std::nullopt, now, 3), true, false, false, FollowUp::none()},
        {"probe answered, unchanged", Trigger::homeAppear, 0, watermark(ago(60), ago(3600), kLastScan, 8),
         kUnchanged, false, Decision::idle(Idle::serverUnchanged), watermark(now, ago(3600), kLastScan, 8), true,
         true, false, FollowUp::none()},
        {"probe answered, scanning", Trigger::deferred, 3, watermark(ago(60), ago(3600), kLastScan, 8), kScanning,
         false, Decision::idle(Idle::serverScanning), watermark(now, ago(3600), kLastScan, 8), true, true, false,
         FollowUp::recheckScanning(20)},
        {"probe answered, scanning at the recheck limit", Trigger::manual, 15,
         watermark(ago(60), ago(3600), kLastScan, 8, ago(10), 4), kScanning, false,
         Decision::idle(Idle::deferredLimitReached), watermark(now, ago(3600), kLastScan, 8), true, true, false,
         FollowUp::none()},
        {"probe answered, more songs", Trigger::activation, 0, watermark(ago(60), ago(3600), kLastScan, 8),
         kMoreSongs, false, Decision::refresh(Refresh::serverChanged), watermark(now, now, kLastScan, 9), true, true,
         true, FollowUp::none()},
        {"no evidence, synced 299 s ago", Trigger::launch, 0, watermark(ago(299), ago(299), kLastScan, 8),
         kNoEvidence, false, Decision::idle(Idle::probeUnavailable), watermark(now, ago(299), kLastScan, 8), true,
         true, false, FollowUp::none()},
        {"no evidence, synced 300 s ago", Trigger::launch, 0, watermark(ago(300), ago(300), kLastScan, 8),
         kNoEvidence, false, Decision::refresh(Refresh::probeUnavailable), watermark(now, now), true, true, true,
         FollowUp::none()},
        {"probe answered, sync fails", Trigger::manual, 0, watermark(ago(60), ago(3600), kLastScan, 2), kUnchanged,
         true, Decision::refresh(Refresh::serverChanged),
         watermark(now, ago(3600), kLastScan, 2, now, 1), true, false, false, FollowUp::none()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The log lines are counted per row at the end of the loop, so those of earlier rows must
        // go first.
        capture.sink().clear();
        const auto saved = savedFor(std::string("server-") + row.name);
        // Without a seed no file exists for this new id, which is what makes the check see a
        // library that was never established.
        if (row.seed) saveFreshness(*connections, *row.seed, saved.server.id);
        scanStatus(row.scan);
        pagesFail(row.syncFails);
        // The server's list of requests grows over all rows, so only growth from this point shows
        // that this row talked to it.
        const auto asked = lan.endpointsAsked().size();

        // A failed sync throws and leaves no outcome to compare. Such rows are judged by the
        // checks after this block, which hold for both paths.
        if (row.syncFails) {
            EXPECT_THROW(check(saved, row.trigger, row.deferred), NavidromeError);
        } else {
            const auto outcome = check(saved, row.trigger, row.deferred);
            EXPECT_EQ(outcome.trigger, row.trigger);
            EXPECT_EQ(outcome.decision, row.decision) << outcome.decision.description();
            EXPECT_EQ(outcome.watermark, row.recorded);
            EXPECT_EQ(outcome.session.has_value(), row.session);
            EXPECT_EQ(outcome.committed.has_value(), row.committed);
            if (outcome.committed) {
                // Reads the session without testing it: a committed sync implies one.
                EXPECT_EQ(outcome.committed->capabilities, outcome.session->capabilities);
            }
            EXPECT_EQ(outcome.followUp, row.followUp);
            // A row that stays idle without asking the server has no scan facts, even though the
            // server had a reply ready.
            EXPECT_EQ(outcome.scan.has_value(), row.scan.has_value() && row.talksToServer);
            // Albums appear only after a commit. The id is the row's own, so albums stored by
            // earlier rows are not counted.
            EXPECT_EQ(liveAlbums(saved.server.id).size(), row.committed ? 8u : 0u);
        }
        // The flag must drop after a throw too, or later checks would be turned away as already in
        // flight.
        EXPECT_FALSE(coordinator->isFreshnessCheckInFlight());
        // Read back from disk, so this also proves that a failure was saved before the exception
        // left the check.
        EXPECT_EQ(loadFreshness(*connections, saved.server.id), row.recorded);
        EXPECT_EQ(lan.endpointsAsked().size() > asked, row.talksToServer);
        EXPECT_EQ(capture.sink().linesContaining("probe=unanswered").size(),
                  row.talksToServer && !row.scan && row.decision != Decision::refresh(Refresh::neverEstablished) ? 1u
                                                                                                                   : 0u);
    }
}

// Many servers answer getScanStatus with an error of their own. They have
// answered: the no-evidence rule decides and a session opens, so a relaunch
// right after a sync can play at once. Only silence counts as a failure.
TEST_F(FreshnessCheckTest, AScanStatusAnsweredWithAnErrorStillOpensASession) {
    // Sent with status 200, so the status alone cannot tell this sign-in page from a real answer.
    Reply html{200, "<!DOCTYPE html><html><head><title>Music</title></head><body>Sign in</body></html>"};
    html.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
    const struct {
        const char* name;
        Reply reply;
        bool answered;
    } rows[] = {
        {"HTTP 404", Reply{404, "404 page not found"}, true},
        {"HTTP 500", Reply{500, "Internal Server Error"}, true},
        {"HTTP 501", Reply{501, "Not Implemented"}, true},
        {"Subsonic error 0", Reply{200, FakeSubsonicServer::failed(0, "A generic error.")}, true},
        {"Subsonic error, not implemented", Reply{200, FakeSubsonicServer::failed(30, "Not implemented")}, true},
        {"HTML page", html, true},
        {"no answer", Reply{200, "", Reply::Mode::close}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The handler stays in the server after this pass of the loop, so it holds its own copy of
        // the reply.
        lan.override("getScanStatus", [reply = row.reply](const http::LoopbackRequest&) {
            return std::optional<Reply>(reply);
        });
        const auto saved = savedFor(std::string("server-") + row.name);
        // Synced 120 s ago, inside the 300 s interval, so a reply without evidence leads to no
        // refresh and every row ends with the same decision. The rows differ in session, failure
        // count and probe time.
        const LibraryFreshnessWatermark seed{kLastScan, 8, ago(3600), ago(120), std::nullopt, 0};
        saveFreshness(*connections, seed, saved.server.id);

        const auto outcome = check(saved, Trigger::launch);
        EXPECT_EQ(outcome.decision, Decision::idle(Idle::probeUnavailable)) << outcome.decision.description();
        EXPECT_EQ(outcome.session.has_value(), row.answered);
        EXPECT_FALSE(outcome.committed);
        const auto recorded = loadFreshness(*connections, saved.server.id);
        EXPECT_EQ(recorded.consecutiveFailures, row.answered ? 0 : 1);
        EXPECT_EQ(recorded.failedAt.has_value(), !row.answered);
        // Silence leaves the old probe time in place; an error reply counts as a probe made now.
        EXPECT_EQ(recorded.probedAt, row.answered ? clock.wallNow() : ago(3600));
        // The stored scan facts stay; an error reply is no evidence of change.
        EXPECT_EQ(recorded.lastScan, kLastScan);
        EXPECT_EQ(recorded.songCount, 8);
    }
}

TEST_F(FreshnessCheckTest, AnUnansweredProbeIsLoggedWithTriggerAndReason) {
    scanStatus(std::nullopt);
    auto saved = savedFor("home");
    // The probe is old enough to be repeated, and the sync of 60 s ago is recent enough that
    // silence ends the check without a refresh.
    saveFreshness(*connections, {std::nullopt, std::nullopt, ago(3600), ago(60), std::nullopt, 0}, saved.server.id);
    EXPECT_EQ(check(saved, Trigger::homeAppear).decision, Decision::idle(Idle::probeUnavailable));
    EXPECT_EQ(capture.sink().linesContaining("probe=unanswered"),
              (std::vector<std::string>{"[freshness] probe=unanswered trigger=homeAppear reason=foreground"}));
}

// With no saved server the check must end before any request is sent.
TEST_F(FreshnessCheckTest, NoSavedServerAndASecondCheckDoNothing) {
    const auto none = runDraining(main, [&] {
        return coordinator->checkFreshness(Trigger::launch, std::nullopt, 0, nullptr, {});
    });
    EXPECT_EQ(none.decision, Decision::idle(Idle::noSavedServer));
    EXPECT_EQ(none.watermark, LibraryFreshnessWatermark::empty());
    EXPECT_FALSE(none.session);
    EXPECT_TRUE(lan.endpointsAsked().empty());

    // The first check is held inside its probe while a second one starts.
    std::latch probing(1);
    // Each latch opens after one count and must not be counted down again, so the handler may run
    // only once. The second check therefore must not reach the server.
    std::latch release(1);
    lan.override("getScanStatus", [&](const http::LoopbackRequest&) -> std::optional<Reply> {
        probing.count_down();
        release.wait();
        return Reply{200, FakeSubsonicServer::ok(kUnchanged)};
    });
    const auto saved = savedFor("busy");
    saveFreshness(*connections, {kLastScan, 8, ago(3600), ago(3600), std::nullopt, 0}, saved.server.id);
    // Runs on another thread because the check cannot return until the test opens the release
    // latch.
    auto first = std::async(std::launch::async, [&] { return check(saved, Trigger::manual); });
    // Waits until the probe has reached the server; before that the first check might not have
    // begun.
    probing.wait();
    EXPECT_TRUE(coordinator->isFreshnessCheckInFlight());
    // Must return without waiting for the first check. The release comes only afterwards, so a
    // call that blocked here would hang the test.
    const auto second = coordinator->checkFreshness(Trigger::homeAppear, saved, 0, nullptr, {});
    EXPECT_EQ(second.decision, Decision::idle(Idle::inFlight));
    EXPECT_EQ(second.durationMilliseconds, 0);
    // Empty although a watermark is stored for this server: a check that is turned away does not
    // report the stored one.
    EXPECT_EQ(second.watermark, LibraryFreshnessWatermark::empty());
    release.count_down();
    EXPECT_EQ(first.get().decision, Decision::idle(Idle::serverUnchanged));
    EXPECT_FALSE(coordinator->isFreshnessCheckInFlight());
}

TEST_F(FreshnessCheckTest, ACancelledSyncIsNotCountedAsAFailureOfTheServer) {
    // The Subsonic API allows at most 500 albums in a page, so 600 take more than one and the sync
    // can be stopped partway.
    FakeCatalogueServer big(catalogue(600));
    auto saved = savedFor("cancelled");
    saved.server.baseURL = big.origin();
    big.setScanStatus(kMoreSongs);
    // The reported 9 songs against the stored 8 start a sync, and the earlier failure shows
    // whether the answered probe clears it.
    const LibraryFreshnessWatermark seed{kLastScan, 8, ago(60), ago(3600), ago(900), 1};
    saveFreshness(*connections, seed, saved.server.id);
    auto cancellation = std::make_shared<LibrarySyncCancellation>();
    std::vector<LibraryRepository::SyncProgress> reports;
    EXPECT_THROW(check(saved, Trigger::manual, 0, cancellation,
                       [&](const LibraryRepository::SyncProgress& progress) {
                           reports.push_back(progress);
                           cancellation->cancel();
                       }),
                 CancellationError);
    // The callback cancels during the first report, so a second would mean that the sync went on
    // after being stopped.
    EXPECT_EQ(reports.size(), 1u);
    // The answered probe is recorded; the stopped sync adds no failure.
    EXPECT_EQ(loadFreshness(*connections, saved.server.id),
              (LibraryFreshnessWatermark{kLastScan, 8, clock.wallNow(), ago(3600), std::nullopt, 0}));
    // The albums already fetched must not show up; a stopped sync leaves the live library as it
    // was.
    EXPECT_TRUE(liveAlbums(saved.server.id).empty());
    EXPECT_FALSE(coordinator->isFreshnessCheckInFlight());
}

TEST_F(FreshnessCheckTest, AnUnwritableFreshnessFileStillGivesTheOutcome) {
    lan.setScanStatus(kUnchanged);
    const auto saved = savedFor("read-only");
    // A plain file where the connection folder should be: nothing can be
    // read or written there (permissions would not stop a root test run).
    std::filesystem::remove_all(folder / "connection");
    files::writeAtomically(folder / "connection", "not a folder");
    const auto outcome = check(saved, Trigger::launch);
    EXPECT_EQ(outcome.decision, Decision::refresh(Refresh::neverEstablished));
    // The outcome carries the new watermark even though it could not be saved; the load below
    // finds nothing on disk.
    EXPECT_EQ(outcome.watermark.refreshedAt, clock.wallNow());
    EXPECT_TRUE(outcome.committed);
    EXPECT_EQ(loadFreshness(*connections, saved.server.id), LibraryFreshnessWatermark::empty());

    // A file that does not decode reads as empty and is set aside.
    std::filesystem::remove(folder / "connection");
    std::filesystem::create_directories(folder / "connection");
    const auto other = savedFor("damaged");
    files::writeAtomically(connections->freshnessURL(other.server.id), R"({"songCount":3})");
    EXPECT_EQ(check(other, Trigger::launch).decision, Decision::refresh(Refresh::neverEstablished));
    // A damaged file does not block the next save: the new watermark is written and can be read
    // back.
    EXPECT_EQ(loadFreshness(*connections, other.server.id).refreshedAt, clock.wallNow());
}

// A server whose scan status gives the progress of a running scan as the
// count (0 when idle) and no scan date.
TEST_F(FreshnessCheckTest, AScanProgressCountOfZeroIsNoEvidenceAndNewAlbumsArriveAfterTheInterval) {
    constexpr const char* kProgressOnly = R"("scanStatus":{"scanning":false,"count":0})";
    lan.setScanStatus(std::string(kProgressOnly));
    // Connecting performs the first sync, so the 300 s interval counts from here.
    runDraining(main, [&] { return coordinator->connect(lan.origin(), "ann", "sesame", {}, std::nullopt); });
    const auto saved = runDraining(main, [&] { return coordinator->loadSavedConnection(); });
    ASSERT_TRUE(saved);
    ASSERT_EQ(liveAlbums(saved->server.id).size(), 8u);
    // The scan status stays the same, so the three new albums give the check no hint.
    lan.setAlbumCount(11);

    // Within the interval nothing says the catalogue changed.
    clock.advanceSeconds(60);
    EXPECT_EQ(check(*saved, Trigger::manual).decision, Decision::idle(Idle::probeUnavailable));
    EXPECT_EQ(liveAlbums(saved->server.id).size(), 8u);

    // 60 and 240 make exactly 300 s since the sync, the first moment at which missing evidence
    // leads to a refresh.
    clock.advanceSeconds(240);
    const auto outcome = check(*saved, Trigger::homeAppear);
    EXPECT_EQ(outcome.decision, Decision::refresh(Refresh::probeUnavailable));
    EXPECT_TRUE(outcome.committed);
    EXPECT_EQ(liveAlbums(saved->server.id).size(), 11u);

    // A count of 0 for a server whose index is empty is still a song count.
    const auto empty = savedFor("empty");
    // The stored count of 0 turns the same reply into evidence: 0 equals 0, so the server is
    // unchanged. Without that, a sync 3600 s old would be refreshed.
    saveFreshness(*connections, {std::nullopt, 0, ago(60), ago(3600), std::nullopt, 0}, empty.server.id);
    EXPECT_EQ(check(empty, Trigger::manual).decision, Decision::idle(Idle::serverUnchanged));
}

}  // namespace
}  // namespace nadrel::testing

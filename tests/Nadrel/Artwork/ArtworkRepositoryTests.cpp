#include "Nadrel/Artwork/ArtworkRepository.hpp"
#include "Nadrel/Diagnostics/Digests.hpp"
#include "Platform/Http/HttpError.hpp"
#include "tests/Nadrel/Artwork/ArtworkTestSupport.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using testing::FakeTransport;
using testing::RepositoryHarness;
using Gauges = ArtworkDiagnostics::Gauges;
constexpr auto fg = ArtworkLane::foreground;
constexpr auto pf = ArtworkLane::prefetch;

struct RepositoryTest : ::testing::Test, RepositoryHarness {
    mutable log::ScopedCapture capture;

    std::vector<std::string> failureLines() const { return capture.sink().linesContaining("[artwork][failed]"); }
    ArtworkDiagnostics::Counters counts() const { return diagnostics.counters(); }
};

TEST_F(RepositoryTest, AMemoryHitAnswersAtOnceWithoutAJob) {
    auto picture = std::make_shared<const image::Image>(2, 2, std::vector<std::uint8_t>(16, 9));
    cache.memory().insert(ArtworkCache::fileName(key("a")), picture);
    const auto probe = request(key("a", 160), fg);
    EXPECT_EQ(probe->outcome->image, picture);
    EXPECT_TRUE(repository->allJobs().empty());
    EXPECT_EQ(counts().memoryHits, 1);
    EXPECT_EQ(transport.sent(), 0u);
}

TEST_F(RepositoryTest, RequestsForTheSameImageShareOneJobAndLargerJobsServeSmallerRequests) {
    const auto first = request(key("a"), pf);
    const auto second = request(key("a"), pf);
    EXPECT_EQ(repository->allJobs().size(), 1u);
    EXPECT_EQ(repository->allJobs()[0].subscribers, 2u);
    EXPECT_EQ(counts().coalesced, 1);
    respond("a");
    ASSERT_TRUE(first->succeeded());
    EXPECT_EQ(first->outcome->image, second->outcome->image);
    EXPECT_EQ(transport.sent(), 1u);
    EXPECT_TRUE(repository->allJobs().empty());
    EXPECT_EQ(repository->trackedJobIDs(), 0u);
    EXPECT_EQ(diagnostics.gauges(), (Gauges{0, 0, 0, 0, 0}));

    // A 1024 foreground job serves a 320 prefetch request; a 320 job does
    // not serve a 1024 request.
    const auto detail = request(key("b", 1024), fg);
    const auto grid = request(key("b", 320), pf);
    EXPECT_EQ(repository->allJobs().size(), 1u);
    EXPECT_EQ(repository->job(key("b", 320))->key.pixelSize, 1024);
    const auto smallFirst = request(key("c", 320), fg);
    const auto largeLater = request(key("c", 1024), fg);
    EXPECT_EQ(repository->allJobs().size(), 3u);
    EXPECT_EQ(transport.sent(), 4u);
    respond("b");
    ASSERT_TRUE(grid->succeeded());
    EXPECT_EQ(grid->outcome->image, detail->outcome->image);
    EXPECT_EQ(grid->outcome->image->width(), 600);  // the 1024 job's picture, as downloaded
    // A prefetch request joins a foreground job and leaves it foreground.
    const auto join = request(key("c", 320), pf);
    EXPECT_EQ(repository->job(key("c", 320))->lane, fg);
    EXPECT_EQ(repository->job(key("c", 320))->subscribers, 2u);
}

TEST_F(RepositoryTest, LanesGrantSixForegroundAndThreePrefetchSlotsMostUrgentFirst) {
    std::vector<std::shared_ptr<testing::RequestProbe>> probes;
    for (int i = 0; i < 7; ++i) probes.push_back(request(key("f" + std::to_string(i)), fg));
    for (int i = 0; i < 5; ++i) probes.push_back(request(key("p" + std::to_string(i)), pf));
    EXPECT_EQ(transport.pendingIDs(),
              (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5", "p0", "p1", "p2"}));
    EXPECT_EQ(diagnostics.gauges(), (Gauges{6, 1, 3, 2, 12}));
    const auto queued = repository->queue();
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].sequence, 1u);

    respond("p1");  // a prefetch slot goes to the earliest queued prefetch entry
    EXPECT_EQ(transport.pendingIDs().back(), "p3");
    respond("f2");  // a foreground slot to the foreground entry
    EXPECT_EQ(transport.pendingIDs().back(), "f6");
    EXPECT_EQ(diagnostics.gauges(), (Gauges{6, 0, 3, 1, 10}));
    EXPECT_EQ(transport.peak(), 9u);
    EXPECT_TRUE(probes[2]->succeeded());
}

TEST_F(RepositoryTest, APromotedEntryKeepsItsPlaceAndAStartedJobKeepsItsPrefetchSlot) {
    for (int i = 0; i < 6; ++i) request(key("f" + std::to_string(i)), fg);
    for (int i = 0; i < 3; ++i) request(key("p" + std::to_string(i)), pf);
    request(key("waiting-pf"), pf);   // sequence 1
    request(key("waiting-fg"), fg);   // sequence 2
    // Not more urgent, or no job: nothing changes.
    repository->promote(key("waiting-fg"), pf);
    repository->promote(key("nothing"), fg);
    EXPECT_EQ(repository->job(key("waiting-fg"))->lane, fg);

    repository->promote(key("waiting-pf"), fg);
    EXPECT_EQ(repository->job(key("waiting-pf"))->lane, fg);
    EXPECT_EQ(diagnostics.gauges(), (Gauges{6, 2, 3, 0, 11}));
    respond("f0");
    EXPECT_EQ(transport.pendingIDs().back(), "waiting-pf");
    EXPECT_EQ(repository->activeForeground(), 6);

    // A job promoted after it started gives back the prefetch slot it holds.
    repository->promote(key("p0"), fg);
    respond("p0");
    EXPECT_EQ(repository->activePrefetch(), 2);
    EXPECT_EQ(repository->activeForeground(), 6);
    respond("f1");
    EXPECT_EQ(transport.pendingIDs().back(), "waiting-fg");
}

TEST_F(RepositoryTest, ReleasingTheLastConsumerDropsAQueuedJobAndCancelsAStartedOne) {
    for (int i = 0; i < 3; ++i) request(key("p" + std::to_string(i)), pf);
    const auto queued = request(key("queued"), pf);
    repository->releaseConsumer(queued->consumer);
    executor.drain();
    EXPECT_EQ(counts().droppedBeforeStart, 2);  // the queue entry and the job
    EXPECT_EQ(counts().dropsByLane, (std::map<std::string, std::int64_t>{{"prefetch", 2}}));
    EXPECT_TRUE(queued->failedWith<CancellationError>());
    EXPECT_EQ(queued->completions, 1);
    EXPECT_TRUE(repository->queue().empty());
    EXPECT_FALSE(repository->job(key("queued")));
    EXPECT_EQ(repository->activePrefetch(), 3);  // it held no slot to give back
    repository->releaseConsumer(queued->consumer);  // no longer registered: nothing
    EXPECT_EQ(counts().droppedBeforeStart, 2);

    // A started job: one cancellation for the release, one for its load.
    const auto started = request(key("p0"), pf);
    EXPECT_EQ(counts().coalesced, 1);
    const auto owner = repository->job(key("p0"));
    ASSERT_TRUE(owner && owner->started);
    // Both consumers leave; the job is abandoned but stays findable.
    repository->releaseConsumer(started->consumer);
    EXPECT_EQ(counts().cancelledInFlight, 0);
    const auto firstConsumerOfP0 = repository->job(key("p0"))->subscribers;
    EXPECT_EQ(firstConsumerOfP0, 1u);
    transport.fail(transport.indexOf("p0"), std::make_exception_ptr(http::HttpError(http::URLErrorCode::cancelled)));
    executor.drain();
    EXPECT_EQ(counts().cancelledInFlight, 1);
    EXPECT_TRUE(started->failedWith<CancellationError>());
    EXPECT_TRUE(failureLines().empty());
    EXPECT_EQ(repository->retryEntries(), 0u);
    EXPECT_EQ(repository->activePrefetch(), 2);
}

TEST_F(RepositoryTest, AJobCancelledBeforeItQueuesNeverEntersTheQueue) {
    for (int i = 0; i < 6; ++i) request(key("f" + std::to_string(i)), fg);
    testing::RequestProbe probe;
    repository->image(key("late"), fg, probe.consumer, client, false,
                      [&probe](const ArtworkOutcome& outcome) { probe.outcome = outcome; });
    repository->releaseConsumer(probe.consumer);  // before its first step ran
    executor.drain();
    EXPECT_TRUE(probe.failedWith<CancellationError>());
    EXPECT_TRUE(repository->queue().empty());
    EXPECT_EQ(diagnostics.gauges(), (Gauges{6, 0, 0, 0, 6}));
    EXPECT_EQ(counts().droppedBeforeStart, 1);  // the job; it never had an entry
    EXPECT_EQ(repository->trackedJobIDs(), 6u);
}

TEST_F(RepositoryTest, AnAbandonedStartedJobCountsTwoCancellationsAndNoFailure) {
    const auto probe = request(key("a"), fg);
    repository->releaseConsumer(probe->consumer);
    EXPECT_EQ(counts().cancelledInFlight, 1);
    EXPECT_TRUE(repository->job(key("a")));  // findable until its task ends
    EXPECT_TRUE(transport.pending(0).stop.stop_requested());
    // The transfer still fails with another error: the cancellation wins.
    transport.fail(0, std::make_exception_ptr(http::HttpError(http::URLErrorCode::timedOut)));
    executor.drain();
    EXPECT_EQ(counts().cancelledInFlight, 2);
    EXPECT_EQ(counts().cancelsByLane, (std::map<std::string, std::int64_t>{{"foreground", 2}}));
    EXPECT_TRUE(probe->failedWith<CancellationError>());
    EXPECT_TRUE(failureLines().empty());
    EXPECT_EQ(repository->retryEntries(), 0u);
    EXPECT_FALSE(repository->job(key("a")));
    EXPECT_EQ(diagnostics.gauges(), (Gauges{0, 0, 0, 0, 0}));
}

TEST_F(RepositoryTest, AForegroundRequestSupersedesAPrefetchJob) {
    for (int i = 0; i < 3; ++i) request(key("p" + std::to_string(i)), pf);
    const auto old = request(key("x"), pf);  // queued
    const auto urgent = request(key("x"), fg);
    EXPECT_TRUE(old->failedWith<CancellationError>());
    EXPECT_EQ(counts().droppedBeforeStart, 1);  // its queue entry
    EXPECT_EQ(repository->job(key("x"))->lane, fg);
    respond("x");
    EXPECT_TRUE(urgent->succeeded());
}

TEST_F(RepositoryTest, ASupersededJobThatEndsLeavesTheNewerJobInPlace) {
    const auto old = request(key("x"), pf);  // started, download pending
    const auto oldID = repository->job(key("x"))->id;
    const auto urgent = request(key("x"), fg);
    const auto newer = repository->job(key("x"));
    ASSERT_TRUE(newer);
    EXPECT_NE(newer->id, oldID);
    EXPECT_EQ(transport.pendingCount(), 2u);

    // The superseded download ends; its clean-up must not touch the newer job.
    transport.fail(transport.indexOf("x"), std::make_exception_ptr(CancellationError()));
    executor.drain();
    EXPECT_TRUE(old->failedWith<CancellationError>());
    const auto after = repository->job(key("x"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->id, newer->id);
    EXPECT_TRUE(after->started);

    // Still joinable and cancellable.
    const auto joiner = request(key("x", 160), pf);
    EXPECT_EQ(repository->job(key("x"))->subscribers, 2u);
    repository->releaseConsumer(urgent->consumer);
    repository->releaseConsumer(joiner->consumer);
    EXPECT_TRUE(transport.pending(0).stop.stop_requested());
    transport.fail(0, std::make_exception_ptr(CancellationError()));
    executor.drain();
    EXPECT_TRUE(urgent->failedWith<CancellationError>());
    EXPECT_TRUE(repository->allJobs().empty());
    EXPECT_EQ(repository->trackedJobIDs(), 0u);
    EXPECT_EQ(repository->activeForeground() + repository->activePrefetch(), 0);
}

TEST_F(RepositoryTest, FailuresAreClassedAsMissingBackOffOrNothing) {
    struct Row {
        const char* name;
        ArtworkLane lane;
        std::function<void(FakeTransport&)> answer;
        bool missing;
        bool backOff;
        const char* errorText;  // of the failure line; null: no line
        std::optional<ArtworkLoadError> error;
    };
    const std::vector<Row> rows{
        {"404", fg, [](FakeTransport& t) { t.respond(0, 404, ""); }, true, false, nullptr,
         ArtworkLoadError::badResponse(404)},
        {"410", pf, [](FakeTransport& t) { t.respond(0, 410, ""); }, true, false, nullptr,
         ArtworkLoadError::badResponse(410)},
        {"500", fg, [](FakeTransport& t) { t.respond(0, 500, "oops"); }, false, true, "http(500)",
         ArtworkLoadError::badResponse(500)},
        {"not HTTP", pf, [](FakeTransport& t) { t.respond(0, 0, ""); }, false, true, "http(-)",
         ArtworkLoadError::badResponse(std::nullopt)},
        {"time-out", fg,
         [](FakeTransport& t) { t.fail(0, std::make_exception_ptr(http::HttpError(http::URLErrorCode::timedOut))); },
         false, true, "URLError(-1001)", std::nullopt},
        {"undecodable", fg, [](FakeTransport& t) { t.respond(0, 200, "<html>"); }, false, true, "invalidImage",
         std::nullopt},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        capture.sink().clear();
        const auto k = key(std::string("img-") + std::to_string(n++));
        const auto before = counts();
        const auto probe = request(k, row.lane);
        ASSERT_EQ(transport.pendingCount(), 1u);
        EXPECT_EQ(transport.pending(0).request.timeoutSeconds(), row.lane == fg ? 6.0 : 20.0);
        row.answer(transport);
        executor.drain();
        ASSERT_TRUE(probe->outcome && probe->outcome->error);
        if (row.error) {
            EXPECT_EQ(probe->loadError(), row.error);
        }
        EXPECT_EQ(counts().missingCovers - before.missingCovers, row.missing ? 1 : 0);
        EXPECT_EQ(counts().failures - before.failures, row.errorText ? 1 : 0);
        const auto lines = failureLines();
        if (row.errorText) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], "[artwork][failed] t=0ms lane=" + std::string(laneWord(row.lane)) +
                                    " key=" + stableHexHash(ArtworkCache::fileName(k)) + " error=" + row.errorText);
        } else {
            EXPECT_TRUE(lines.empty());
        }
        // The next request: refused as missing, deferred, or (never) loaded again.
        const auto again = request(k, fg);
        if (row.missing) {
            EXPECT_EQ(again->loadError(), ArtworkLoadError::missing());
        }
        if (row.backOff) {
            EXPECT_EQ(again->loadError(), ArtworkLoadError::retryDeferred());
        }
        EXPECT_TRUE(repository->allJobs().empty());
        EXPECT_EQ(transport.pendingCount(), 0u);
    }
    // After 30 seconds a backed-off key loads again, and success clears it.
    clock.advanceSeconds(30.0);
    const auto retry = request(key("img-2"), fg);
    EXPECT_EQ(transport.pendingCount(), 1u);
    respond("img-2");
    EXPECT_TRUE(retry->succeeded());
    EXPECT_EQ(repository->retryEntries(), 3u);
}

TEST_F(RepositoryTest, ABlankPictureMarksTheCoverMissingAndBacksOff) {
    testing::TempFolder images;
    const auto blank = testing::convertImage(images, "blank.png", {"-size", "64x64", "xc:#EEEEEE"});
    const auto probe = request(key("blank"), fg);
    respond("blank", 200, blank);
    EXPECT_EQ(probe->loadError(), ArtworkLoadError::missing());
    EXPECT_EQ(counts().missingCovers, 1);
    ASSERT_EQ(failureLines().size(), 1u);
    EXPECT_TRUE(failureLines()[0].ends_with(" error=missing"));
    EXPECT_EQ(repository->retryEntries(), 1u);
    EXPECT_TRUE(cache.loadMissingCovers().contains(ArtworkCache::coverIdentifier(coverOf(key("blank")))));
    EXPECT_EQ(request(key("blank", 1024), fg)->loadError(), ArtworkLoadError::missing());
}

TEST_F(RepositoryTest, TheDiskTierAnswersWithoutAClientAndNoTransportLeavesNoTrace) {
    {
        ArtworkCache writer(folder.path(), 240, diagnostics, clock);
        writer.store(testing::coverJpeg(), key("on-disk"));
    }
    const auto fromDisk = request(key("on-disk"), fg, /*withClient=*/false);
    EXPECT_TRUE(fromDisk->succeeded());
    EXPECT_EQ(counts().diskHits, 1);
    EXPECT_EQ(transport.sent(), 0u);

    const auto nowhere = request(key("nowhere"), fg, /*withClient=*/false);
    EXPECT_EQ(nowhere->loadError(), ArtworkLoadError::noTransport());
    EXPECT_EQ(counts().networkStarted, 0);
    EXPECT_TRUE(failureLines().empty());
    EXPECT_EQ(repository->retryEntries(), 0u);
    EXPECT_EQ(repository->activeForeground(), 0);
}

TEST_F(RepositoryTest, TheBackOffMapIsEmptiedWhenItPasses512Keys) {
    for (int i = 0; i < 513; ++i) {
        const auto k = key("fail-" + std::to_string(i));
        request(k, fg);
        transport.respond(0, 500, "");
        executor.drain();
        EXPECT_EQ(repository->retryEntries(), i < 512 ? static_cast<std::size_t>(i + 1) : 0u);
    }
    // The 513th key itself was emptied out with the rest: it loads again.
    request(key("fail-512"), fg);
    EXPECT_EQ(transport.pendingCount(), 1u);
}

TEST_F(RepositoryTest, TheDownloadCarriesTheCoverArtQuery) {
    request(key("al-7", 1024), fg);
    const auto& sent = transport.pending(0).request;
    EXPECT_NE(sent.url().find("/rest/getCoverArt.view?"), std::string::npos);
    EXPECT_EQ(testing::FakeTransport::query(sent.url(), "id"), "al-7");
    EXPECT_EQ(testing::FakeTransport::query(sent.url(), "size"), "1024");
    EXPECT_FALSE(transport.pending(0).isArtist);
}

}  // namespace
}  // namespace nadrel

#include "tests/Nadrel/ViewModel/ViewModelOfflineTestSupport.hpp"

#include "Nadrel/Artwork/ArtworkPresentationStore.hpp"
#include "Nadrel/ViewModel/ArtworkRequestKeys.hpp"

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

using namespace std::chrono_literals;

class ViewModelArtworkTest : public ViewModelOfflineFixture {
protected:
    /// Lets the cell waits of the delay queue end and runs what they post.
    void passCellWait() {
        harness.clock.waitForSleepers(1);
        harness.clock.advance(80ms);
        ASSERT_TRUE(drainUntil([&] { return harness.main.pending() == 0 && transportSettled(); }));
    }
    bool transportSettled() {
        harness.main.drain();
        return harness.main.pending() == 0;
    }
    /// Runs a cell to its end, answering its load when one is sent.
    void cellToEnd(const Album& album, ArtworkLane lane, bool* ended) {
        viewModel->albumCellAppeared(album, lane, [ended] { *ended = true; });
        harness.clock.waitForSleepers(1);
        harness.clock.advance(80ms);
        ASSERT_TRUE(drainUntil([&] { return *ended || transport.pendingCount() > 0; }));
    }
    ArtworkPresentationStore& presentation() { return *viewModel->artworkPresentation(); }
};

TEST_F(ViewModelArtworkTest, CellGoneDuringItsWaitAsksNothingAndCountsNoDemand) {
    make();
    connect();
    artworkStats("surfaces");
    bool ended = false;
    auto task = viewModel->albumCellAppeared(offlineAlbum("a1", "A", "s1", "c1"), ArtworkLane::foreground,
                                             [&] { ended = true; });
    task.cancel();
    harness.clock.waitForSleepers(1);
    harness.clock.advance(80ms);
    ASSERT_TRUE(drainUntil([&] { return ended; }));
    EXPECT_EQ(transport.sent(), 0u);
    EXPECT_TRUE(repository->allJobs().empty());
    EXPECT_EQ(artworkStats("surfaces"), "-");
}

TEST_F(ViewModelArtworkTest, CellLoadsPublishesUnderTheAlbumsOwnIdAndSkipsWhatIsPublished) {
    make();
    connect();
    artworkStats("surfaces");
    const auto album = offlineAlbum("a1", "A", "s1", "cover-9");
    cache->memory().setColor(ArtworkCache::coverIdentifier({"s1", "cover-9"}), PlaceholderColor{0.5, 0.25, 0.0});

    bool ended = false;
    cellToEnd(album, ArtworkLane::prefetch, &ended);
    ASSERT_EQ(transport.pendingCount(), 1u);
    EXPECT_EQ(transport.pendingID(0), "cover-9");
    const auto slot = presentation().albumSlot("s1", "a1", 320);
    EXPECT_EQ(slot->placeholderColor(), (PlaceholderColor{0.5, 0.25, 0.0})) << "the remembered colour shows at once";
    transport.respond(0, 200, viewModelCoverJpeg());
    ASSERT_TRUE(drainUntil([&] { return ended; }));
    EXPECT_TRUE(presentation().albumImage("s1", "a1", 320)) << "keyed by the album's id, not its cover id";
    EXPECT_EQ(presentation().albumGridOrder(), (ArtworkPresentationStore::Order{"s1|a1|320"}));

    // Published at 320: the next cell ends before asking; the side panel's
    // 1024 request is never skipped and lands in the detail tables.
    ended = false;
    cellToEnd(album, ArtworkLane::foreground, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(transport.sent(), 1u);
    bool detailEnded = false;
    viewModel->requestAlbumArtwork(album, ArtworkLane::foreground, ArtworkConsumer{}, 1024,
                                   [&] { detailEnded = true; });
    ASSERT_TRUE(drainUntil([&] { return detailEnded || transport.pendingCount() > 0; }));
    if (transport.pendingCount() > 0) transport.respond(0, 200, viewModelCoverJpeg(1200));
    ASSERT_TRUE(drainUntil([&] { return detailEnded; }));
    EXPECT_TRUE(presentation().albumImage("s1", "a1", 1024));
    EXPECT_EQ(presentation().albumDetailOrder(), (ArtworkPresentationStore::Order{"s1|a1|1024"}));

    // Without a cover id: demand counted, no colour, skip "no-cover-id".
    ended = false;
    cellToEnd(offlineAlbum("a2", "B"), ArtworkLane::prefetch, &ended);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(presentation().albumSlot("s1", "a2", 320)->placeholderColor());

    EXPECT_EQ(artworkStats("skipped"), "already-published:1,no-cover-id:1");
    EXPECT_EQ(artworkStats("surfaces"), "-") << "the last call reset the window";
}

TEST_F(ViewModelArtworkTest, DemandIsCountedPerSurface) {
    make();
    connect();
    artworkStats("surfaces");
    bool ended = false;
    cellToEnd(offlineAlbum("a2", "B"), ArtworkLane::prefetch, &ended);
    bool detailEnded = false;
    viewModel->requestAlbumArtwork(offlineAlbum("a3", "C"), ArtworkLane::foreground, ArtworkConsumer{}, 1024,
                                   [&] { detailEnded = true; });
    ASSERT_TRUE(drainUntil([&] { return ended && detailEnded; }));
    EXPECT_EQ(artworkStats("surfaces"), "albumDetail:1,albumGrid:1");
}

TEST_F(ViewModelArtworkTest, ForegroundPromotionSteersCellsForTwentySecondsAndNeverDemotes) {
    make();
    connect();
    const auto album = offlineAlbum("a1", "A", "s1", "c1");
    viewModel->promoteAlbumArtwork(album, ArtworkLane::foreground);
    EXPECT_TRUE(viewModel->artworkLaneHints().contains("s1|a1"));

    harness.clock.advance(19s);
    EXPECT_EQ(viewModel->laneForArtwork(album, ArtworkLane::prefetch), ArtworkLane::foreground);
    bool ended = false;
    cellToEnd(album, ArtworkLane::prefetch, &ended);
    const auto job = repository->job({"s1", "c1", 320});
    ASSERT_TRUE(job);
    EXPECT_EQ(job->lane, ArtworkLane::foreground);

    harness.clock.advance(1s);
    EXPECT_EQ(viewModel->laneForArtwork(album, ArtworkLane::prefetch), ArtworkLane::prefetch);
    viewModel->promoteAlbumArtwork(offlineAlbum("a9", "Z", "s1", "c9"), ArtworkLane::prefetch);
    EXPECT_EQ(viewModel->laneForArtwork(offlineAlbum("a9", "Z"), ArtworkLane::foreground), ArtworkLane::foreground);
    transport.respond(0, 200, viewModelCoverJpeg());
    ASSERT_TRUE(drainUntil([&] { return ended; }));
}

TEST_F(ViewModelArtworkTest, FailedCoverIsLoggedThenDeferredKeyCountsBackoff) {
    make();
    connect();
    artworkStats("skipped");
    const auto album = offlineAlbum("a1", "A", "s1", "c1");
    bool ended = false;
    cellToEnd(album, ArtworkLane::foreground, &ended);
    transport.respond(0, 500, "");
    ASSERT_TRUE(drainUntil([&] { return ended; }));
    const auto failures = harness.linesWith("[artwork][failed]");
    const auto key = artworkDiagnosticKey("s1", "c1", 320);
    EXPECT_TRUE(std::any_of(failures.begin(), failures.end(), [&](const std::string& line) {
        return line.find("lane=foreground key=" + key + " error=http(500)") != std::string::npos;
    })) << "the view model's own failure line";

    ended = false;
    cellToEnd(album, ArtworkLane::foreground, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(transport.sent(), 1u);
    EXPECT_EQ(artworkStats("skipped"), "backoff:1");
    EXPECT_EQ(harness.linesWith("[artwork][failed]").size(), failures.size()) << "a deferred key is not a failure";
}

TEST_F(ViewModelArtworkTest, WithoutClientAlbumsAskQuietlyAndArtistsQueueNothing) {
    make();
    artworkStats("skipped");
    bool ended = false;
    cellToEnd(offlineAlbum("a1", "A", "s1", "c1"), ArtworkLane::foreground, &ended);
    EXPECT_TRUE(ended) << "no client: the repository refuses at once (noTransport)";
    EXPECT_EQ(transport.sent(), 0u);
    EXPECT_TRUE(harness.linesWith("[artwork][failed]").empty());

    Artist artist{"r1", "s1", "R", std::nullopt, std::string("ar-1"), 1};
    viewModel->enqueueArtistArtwork(artist, 320);
    EXPECT_TRUE(viewModel->artistArtworkQueue().empty());
    EXPECT_FALSE(viewModel->isFetchingArtistArtwork());
    EXPECT_EQ(artworkStats("skipped"), "no-cover-id:1");
}

TEST_F(ViewModelArtworkTest, ArtistImagesAreFetchedOneAtATimeNewestFirstAndEachKeyOnce) {
    make();
    connect();
    const auto artistNamed = [](const std::string& id) {
        return Artist{id, "s1", id, std::nullopt, std::string("img-" + id), 1};
    };
    viewModel->enqueueArtistArtwork(artistNamed("first"), 320);
    ASSERT_TRUE(drainUntil([&] { return transport.pendingCount() == 1; }));
    for (const auto* id : {"A", "B", "C", "A"}) viewModel->enqueueArtistArtwork(artistNamed(id), 320);
    std::vector<std::string> queued;
    for (const auto& request : viewModel->artistArtworkQueue()) queued.push_back(request.imageID);
    EXPECT_EQ(queued, (std::vector<std::string>{"img-B", "img-C", "img-A"}))
        << "one request per key: queuing again moves it to the end";

    std::vector<std::string> fetched;
    while (fetched.size() < 4) {
        ASSERT_TRUE(drainUntil([&] { return transport.pendingCount() == 1; }));
        EXPECT_TRUE(transport.pending(0).isArtist) << "artist images use the artist session";
        fetched.push_back(transport.pendingID(0));
        transport.respond(0, 200, viewModelCoverJpeg());
        harness.main.drain();
    }
    ASSERT_TRUE(drainUntil([&] { return !viewModel->isFetchingArtistArtwork(); }));
    EXPECT_EQ(fetched, (std::vector<std::string>{"img-first", "img-A", "img-C", "img-B"})) << "newest first";
    EXPECT_TRUE(presentation().artistImage("s1", "C", 320));

    viewModel->enqueueArtistArtwork(artistNamed("B"), 320);
    EXPECT_TRUE(viewModel->artistArtworkQueue().empty()) << "an attempted key is not queued again";
    EXPECT_EQ(transport.sent(), 4u);
}

TEST_F(ViewModelArtworkTest, PublishedAlbumCoverStandsInForAnArtistAtOnce) {
    make();
    connect();
    Artist artist{"r1", "s1", "R", std::nullopt, std::nullopt, 1};
    auto album = offlineAlbum("a1", "A", "s1", "c1");
    album.artistID = "r1";
    ViewModelOfflineTestAccess::setPresentation(*viewModel, {album}, {artist});
    const auto cover = std::make_shared<const image::Image>(image::decode(viewModelCoverJpeg()));
    presentation().publishAlbum(cover, "s1", "a1", 320);
    artworkStats("skipped");

    bool ended = false;
    viewModel->artistDetailAppeared(artist, ArtworkLane::foreground, [&] { ended = true; });
    EXPECT_TRUE(ended) << "a published cover needs no wait";
    EXPECT_EQ(presentation().artistImage("s1", "r1", 320), cover);
    EXPECT_EQ(artworkStats("skipped"), "no-cover-id:1") << "without its own cover id nothing is queued";
    EXPECT_TRUE(viewModel->artistArtworkQueue().empty());
    EXPECT_EQ(transport.sent(), 0u);
}

TEST_F(ViewModelArtworkTest, ArtistWithoutPublishedCoverLoadsTheFirstAlbumCoverThenQueuesItsOwn) {
    make();
    connect();
    Artist artist{"r1", "s1", "R", std::nullopt, std::string("own"), 1};
    auto first = offlineAlbum("a1", "A", "s1");  // no cover id: skipped
    auto second = offlineAlbum("a2", "B", "s1", "c2");
    first.artistID = second.artistID = "r1";
    ViewModelOfflineTestAccess::setPresentation(*viewModel, {first, second}, {artist});
    artworkStats("surfaces");

    bool ended = false;
    viewModel->artistCellAppeared(artist, ArtworkLane::foreground, "artists.cell", [&] { ended = true; });
    harness.clock.waitForSleepers(1);
    harness.clock.advance(80ms);
    ASSERT_TRUE(drainUntil([&] { return transport.pendingCount() == 1; }));
    EXPECT_EQ(transport.pendingID(0), "c2");
    transport.respond(0, 200, viewModelCoverJpeg());
    ASSERT_TRUE(drainUntil([&] { return ended; }));
    EXPECT_TRUE(presentation().artistImage("s1", "r1", 320));
    EXPECT_EQ(artworkStats("surfaces"), "artists.cell:1,artists.fallback:1");
    ASSERT_TRUE(drainUntil([&] { return transport.pendingCount() == 1; })) << "its own image follows";
    EXPECT_EQ(transport.pendingID(0), "own");
    transport.respond(0, 404, "");
    ASSERT_TRUE(drainUntil([&] { return !viewModel->isFetchingArtistArtwork(); }));
}

TEST_F(ViewModelArtworkTest, TheNowPlayingEntryLoadsItsOwnAlbumsCoverAndNeverShowsAnothers) {
    make();
    connect();
    const auto harbour = offlineAlbum("al-harbour", "Harbour Lights", "s1", "cover-harbour");
    const auto trains = offlineAlbum("al-trains", "Night Trains", "s1", "cover-trains");
    const auto bare = offlineAlbum("al-bare", "Bare Walls", "s1", "cover-bare");
    ViewModelOfflineTestAccess::setPresentation(*viewModel, {harbour, trains, bare});
    const auto entry = [&] { return harness.nowPlaying->info().value_or(NowPlayingInfo{}); };
    const auto coverOf = [](const Album& album) { return NowPlayingArtwork::identifierOfAlbum("s1", album.id); };
    /// Answers the entry's own 320-pixel request for the cover (the
    /// now-playing view's large cover is another request).
    const auto answerGridRequest = [&](const std::string& coverID, int status, std::string body) {
        ASSERT_TRUE(drainUntil([&] {
            for (std::size_t i = 0; i < transport.pendingCount(); ++i)
                if (transport.pendingID(i) == coverID &&
                    transport.pending(i).request.url().find("size=320") != std::string::npos)
                    return true;
            return false;
        })) << "no request for " << coverID;
        for (std::size_t i = 0; i < transport.pendingCount(); ++i)
            if (transport.pendingID(i) == coverID &&
                transport.pending(i).request.url().find("size=320") != std::string::npos)
                return transport.respond(i, status, std::move(body));
    };

    // No grid drew the album: the entry goes out without a cover, and gets
    // its own once it has loaded, even when the album's next track started
    // meanwhile: the cover joins the entry shown when it arrives.
    viewModel->playbackStarted(offlineTrack("tr-harbour-1", harbour.id), DeliveryKind::direct);
    EXPECT_EQ(entry().trackID, "tr-harbour-1");
    EXPECT_FALSE(entry().artwork);
    viewModel->playbackStarted(offlineTrack("tr-harbour-2", harbour.id), DeliveryKind::direct);
    EXPECT_EQ(entry().trackID, "tr-harbour-2");
    answerGridRequest("cover-harbour", 200, viewModelCoverJpeg());
    ASSERT_TRUE(drainUntil([&] { return entry().artwork.has_value(); }));
    EXPECT_EQ(entry().trackID, "tr-harbour-2");
    EXPECT_EQ(entry().artwork->identifier, coverOf(harbour));
    EXPECT_EQ(entry().artwork->image, presentation().albumImage("s1", harbour.id, 320));

    // The next album: never the previous album's cover; its own comes too
    // late, after a third album took over, and is not shown there.
    viewModel->playbackStarted(offlineTrack("tr-trains-1", trains.id), DeliveryKind::direct);
    EXPECT_FALSE(entry().artwork) << "the previous album's cover";
    viewModel->playbackStarted(offlineTrack("tr-bare-1", bare.id), DeliveryKind::direct);
    // An album the server has no cover for shows none.
    answerGridRequest("cover-bare", 404, "");
    answerGridRequest("cover-trains", 200, viewModelCoverJpeg(500));
    ASSERT_TRUE(drainUntil([&] { return presentation().albumImage("s1", trains.id, 320) != nullptr; }));
    EXPECT_EQ(entry().trackID, "tr-bare-1");
    EXPECT_FALSE(entry().artwork);

    // Back to the album whose cover is now in memory: at once.
    viewModel->playbackStarted(offlineTrack("tr-trains-2", trains.id), DeliveryKind::direct);
    ASSERT_TRUE(entry().artwork);
    EXPECT_EQ(entry().artwork->identifier, coverOf(trains));
    harness.main.drain();
    for (std::size_t i = 0; i < transport.pendingCount(); ++i)
        EXPECT_EQ(transport.pending(i).request.url().find("size=320"), std::string::npos)
            << "a cover in memory is loaded again";
    // The now-playing view's large covers: answered, so that no wait is left.
    while (transport.pendingCount() > 0) {
        transport.respond(0, 404, "");
        harness.main.drain();
    }
    ASSERT_TRUE(drainUntil([&] { return harness.main.pending() == 0 && transport.pendingCount() == 0; }));
}

}  // namespace
}  // namespace nadrel::testing

/*
 * Drives the library search index through rebuilds, searches and teardown, and checks which
 * library snapshot answers at each moment. The fixture logs the checkpoints a rebuild reports on
 * the index's queue, and tests use the callback to stop a build, search during it or start another
 * at a known point. Waiting on the returned future before reading the log keeps the two threads
 * apart. Revision numbers decide the outcome: the installed one short-circuits, a lower one is
 * refused, and an installation empties the query cache.
 */
#include "LibrarySearchFixtures.hpp"
#include "SorvanCore/LibrarySearch/SVCoreLibrarySearchIndex.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace sorvan {
namespace {

using librarysearch::CheckpointKind;
using testing::makeAlbum;
using testing::makeArtist;
using testing::makeTrack;
using Checkpoint = std::pair<CheckpointKind, std::int64_t>;

// The three lists one rebuild takes, kept together so that a test can alter one before handing
// them over.
struct Library {
    std::vector<SVCoreLibraryArtist> artists;
    std::vector<SVCoreLibraryAlbum> albums;
    std::vector<SVCoreLibraryTrack> tracks;
};

// One of the two artists matches "the"; the album and both tracks match it through their artist
// field.
Library beatles() {
    return {{makeArtist("a0", "The Beatles"), makeArtist("a1", "Beyonc\u00E9")},
            {makeAlbum("al0", "Abbey Road", "The Beatles")},
            {makeTrack("t0", "Come Together", "Abbey Road", "The Beatles"),
             makeTrack("t1", "Something", "Abbey Road", "The Beatles")}};
}

// Shares the word "the" with beatles() but not the word "beatles", so a result shows which library
// is installed.
Library stones() {
    return {{makeArtist("s0", "The Rolling Stones")}, {makeAlbum("sl0", "Let It Bleed", "The Rolling Stones")}, {}};
}

// Index with a checkpoint log; `onCheckpoint` runs on the index's queue.
// The test thread sets it only while no rebuild runs.
class SVCoreLibrarySearchIndexTest : public ::testing::Test {
protected:
    // Blocks until the rebuild has ended and returns its verdict: true when the revision is
    // installed or already was, false when it was cancelled or refused. The get() also makes the
    // queue's writes to the log visible to the test thread.
    bool rebuild(std::uint64_t revision, Library library, std::stop_token stop = {}) {
        return index
            ->rebuild(revision, std::move(library.artists), std::move(library.albums), std::move(library.tracks),
                      std::move(stop))
            .get();
    }
    std::vector<std::string> artistIDs(const SVCoreLibrarySearchResultSet& results) {
        std::vector<std::string> ids;
        for (const auto& a : results.artists) ids.push_back(a.id);
        return ids;
    }

    std::vector<Checkpoint> checkpoints;
    std::function<void(CheckpointKind, std::int64_t)> onCheckpoint;
    // Declared last so that it is destroyed first: its callback uses the two members above, which
    // must still exist while the queue can run.
    std::unique_ptr<SVCoreLibrarySearchIndex> index =
        std::make_unique<SVCoreLibrarySearchIndex>([this](CheckpointKind kind, std::int64_t entity) {
            checkpoints.emplace_back(kind, entity);
            if (onCheckpoint) onCheckpoint(kind, entity);
        });
};

TEST_F(SVCoreLibrarySearchIndexTest, RevisionZeroOnANewIndexIsAlreadyInstalled) {
    // A new index already counts as revision 0, so the library passed here is not indexed and no
    // checkpoint is reached.
    EXPECT_TRUE(rebuild(0, beatles()));
    EXPECT_TRUE(checkpoints.empty());
    EXPECT_EQ(index->diagnostics("x"), (SVCoreLibrarySearchIndexDiagnostics{"x", 0, 0, 0}));
    EXPECT_TRUE(index->search("beatles").isEmpty());
}

TEST_F(SVCoreLibrarySearchIndexTest, InstalledRevisionShortCircuitsAndLowerRevisionsAreBuiltThenRefused) {
    ASSERT_TRUE(rebuild(5, beatles()));
    EXPECT_EQ(index->indexedRevision(), 5U);
    // This search also puts "beatles" in the cache, which the checks below use to tell an
    // installation from a skipped or refused one.
    EXPECT_EQ(artistIDs(index->search("beatles")), (std::vector<std::string>{"a0"}));
    checkpoints.clear();

    // The empty log shows that an equal revision is answered without building, so the Stones do
    // not replace what is installed.
    EXPECT_TRUE(rebuild(5, stones()));
    EXPECT_TRUE(checkpoints.empty());
    EXPECT_EQ(index->cachedQueries(), (std::vector<std::string>{"beatles"}));

    // The lower revision does get built and is turned away when it comes to install, so revision 5
    // keeps its cache and its two artists.
    EXPECT_FALSE(rebuild(4, stones()));
    EXPECT_FALSE(checkpoints.empty());
    EXPECT_EQ(index->indexedRevision(), 5U);
    EXPECT_EQ(index->cachedQueries(), (std::vector<std::string>{"beatles"}));
    EXPECT_EQ(index->diagnostics("").artistEntryCount, 2);

    // Even identical content empties the cache when it is installed.
    EXPECT_TRUE(rebuild(6, beatles()));
    EXPECT_TRUE(index->cachedQueries().empty());
}

TEST_F(SVCoreLibrarySearchIndexTest, ACancelledRebuildChangesNothing) {
    ASSERT_TRUE(rebuild(1, beatles()));
    const auto before = index->search("the");
    std::stop_source stop;
    // The stop is requested before the rebuild starts, yet the build still reports one checkpoint
    // before it gives up.
    stop.request_stop();
    checkpoints.clear();
    Library library = stones();
    library.artists.clear();
    EXPECT_FALSE(rebuild(2, std::move(library), stop.get_token()));
    // The first non-empty list is the albums; its element 0 is indexed first.
    EXPECT_EQ(checkpoints, (std::vector<Checkpoint>{{CheckpointKind::album, 0}}));
    EXPECT_EQ(index->indexedRevision(), 1U);
    // An installation would have emptied the cache, so the surviving key shows that none took
    // place.
    EXPECT_EQ(index->cachedQueries(), (std::vector<std::string>{"the"}));
    EXPECT_EQ(artistIDs(index->search("the")), artistIDs(before));
    EXPECT_EQ(index->diagnostics("").albumEntryCount, 1);
}

TEST_F(SVCoreLibrarySearchIndexTest, CancellationMidwayIsNoticedAtTheNextCheckpoint) {
    ASSERT_TRUE(rebuild(1, beatles()));
    std::stop_source stop;
    // Runs on the queue inside the checkpoint itself, so the stop lands at a known entity; 512
    // would be the next checkpoint of the 600 tracks.
    onCheckpoint = [&](CheckpointKind kind, std::int64_t entity) {
        if (kind == CheckpointKind::track && entity == 0) stop.request_stop();
    };
    checkpoints.clear();
    EXPECT_FALSE(rebuild(2, {{}, {}, testing::numberedTracks(600)}, stop.get_token()));
    EXPECT_EQ(checkpoints, (std::vector<Checkpoint>{{CheckpointKind::track, 0}}));

    // This time the stop comes at the last checkpoint, after the 600 tracks are indexed, and must
    // still prevent the installation.
    onCheckpoint = [&](CheckpointKind kind, std::int64_t entity) {
        if (kind == CheckpointKind::end) stop.request_stop();
        (void)entity;
    };
    // A stop source cannot be reset, so a new one takes its place. The callback holds stop by
    // reference and therefore stops this one.
    stop = std::stop_source();
    checkpoints.clear();
    EXPECT_FALSE(rebuild(2, {{}, {}, testing::numberedTracks(600)}, stop.get_token()));
    EXPECT_EQ(checkpoints, (std::vector<Checkpoint>{
                               {CheckpointKind::track, 0}, {CheckpointKind::track, 512}, {CheckpointKind::end, 599}}));
    EXPECT_EQ(index->indexedRevision(), 1U);
}

TEST_F(SVCoreLibrarySearchIndexTest, SearchesBetweenPiecesOfARebuildSeeThePreviousSnapshot) {
    ASSERT_TRUE(rebuild(1, beatles()));
    std::vector<std::string> seenInline;
    std::future<SVCoreLibrarySearchResultSet> queued;
    onCheckpoint = [&](CheckpointKind kind, std::int64_t entity) {
        // 700 artists give checkpoints at 0, 256 and 512; acting on the first alone keeps queued
        // from being overwritten.
        if (kind != CheckpointKind::artist || entity != 0) return;
        // Called on the index's own queue, in the middle of building revision 2.
        seenInline = artistIDs(index->search("the"));
        // Queued behind the current piece and ahead of the next one; the
        // installed revision short-circuits, so it searches at once.
        queued = index->rebuildAndSearch("the", 1, {}, {}, {});
    };
    Library next = stones();
    next.artists = testing::numberedArtists(700, "The Artist");
    EXPECT_TRUE(rebuild(2, std::move(next)));
    // Both answers hold the one matching artist of revision 1, although the build of revision 2
    // had begun.
    EXPECT_EQ(seenInline, (std::vector<std::string>{"a0"}));
    EXPECT_EQ(artistIDs(queued.get()), (std::vector<std::string>{"a0"}));
    // Installing revision 2 dropped the cached "the", and the new answer stops at the limit of 80
    // artists.
    EXPECT_EQ(index->search("the").artists.size(), 80U);
}

TEST_F(SVCoreLibrarySearchIndexTest, OverlappingRebuildsFollowTheInstallationRule) {
    // A short build of revision 5 starts while a long one of revision 4 runs,
    // finishes first and installs; the long one then finds a higher revision.
    std::future<bool> higher;
    onCheckpoint = [&](CheckpointKind kind, std::int64_t entity) {
        // Revision 5's own build reports artist 0 as well, so the valid() check keeps it from
        // being started again.
        if (kind == CheckpointKind::artist && entity == 0 && !higher.valid())
            higher = index->rebuild(5, stones().artists, stones().albums, {});
    };
    Library lower = beatles();
    // 600 artists have checkpoints at 0, 256 and 512, which leaves room for the one-artist build
    // to finish in between.
    lower.artists = testing::numberedArtists(600);
    EXPECT_FALSE(rebuild(4, std::move(lower)));
    // Revision 4 was refused because 5 is installed, so no build is still running when the
    // callback is replaced.
    onCheckpoint = nullptr;
    EXPECT_TRUE(higher.get());
    EXPECT_EQ(index->indexedRevision(), 5U);
    // The one entry is the Stones; revision 4 would have left 600.
    EXPECT_EQ(index->diagnostics("").artistEntryCount, 1);

    // Two builds of one revision that overlap both install, the later last.
    std::future<bool> second;
    // Starts the second build at the first checkpoint of the first, while revision 5 is still
    // installed, so the equal number does not short-circuit.
    onCheckpoint = [&](CheckpointKind, std::int64_t) {
        if (!second.valid()) second = index->rebuild(6, beatles().artists, {}, {});
    };
    EXPECT_TRUE(index->rebuild(6, stones().artists, {}, {}).get());
    EXPECT_TRUE(second.get());
    onCheckpoint = nullptr;
    // Finding a0 and not s0 shows that the second build replaced the first: an equal revision may
    // still install.
    EXPECT_EQ(artistIDs(index->search("the")), (std::vector<std::string>{"a0"}));
}

TEST_F(SVCoreLibrarySearchIndexTest, QueriesAreTrimmedAndBlankOrCancelledSearchesAreNotCached) {
    ASSERT_TRUE(rebuild(1, beatles()));
    const auto blank = index->search(" \t\n ");
    EXPECT_EQ(blank.query, "");
    EXPECT_TRUE(blank.isEmpty());
    // Punctuation survives trimming and is reported back, but it normalises to nothing and so
    // matches nothing.
    const auto bangs = index->search("!!!");
    EXPECT_EQ(bangs.query, "!!!");
    EXPECT_TRUE(bangs.isEmpty());

    std::stop_source stop;
    stop.request_stop();
    // With the stop already requested, scoring still handles entity 0 before its first poll, which
    // is why a0 is found. A result that may be incomplete must not enter the cache.
    const auto cancelled = index->search("the", stop.get_token());
    EXPECT_EQ(artistIDs(cancelled), (std::vector<std::string>{"a0"}));
    EXPECT_TRUE(index->cachedQueries().empty());

    EXPECT_EQ(index->search("Beatles").query, "Beatles");
    // The cache key is the normalised text, so this is a hit and returns the stored result with
    // the spelling of the first search, "Beatles".
    const auto hit = index->search("  beatles\n");
    EXPECT_EQ(hit.query, "Beatles");
    EXPECT_EQ(artistIDs(hit), (std::vector<std::string>{"a0"}));
    EXPECT_EQ(hit.albums.size(), 1U);
    EXPECT_EQ(hit.tracks.size(), 2U);
    EXPECT_EQ(index->cachedQueries(), (std::vector<std::string>{"beatles"}));

    // After an installation the same query is scored afresh.
    ASSERT_TRUE(rebuild(2, stones()));
    // A result left in the cache would still list a0 here.
    EXPECT_TRUE(index->search("Beatles").isEmpty());
}

TEST_F(SVCoreLibrarySearchIndexTest, CacheIsFirstInFirstOutOverTwentyFourKeys) {
    ASSERT_TRUE(rebuild(1, beatles()));
    // These match nothing in the library, but an empty result of a non-blank query is cached too,
    // so the 24 places fill up.
    for (int i = 0; i < 24; ++i) index->search("query " + std::to_string(i));
    EXPECT_EQ(index->cachedQueries().size(), 24U);
    EXPECT_EQ(index->search("query 1").query, "query 1");
    // The twenty-fifth key pushes out the oldest, "query 0", and the size stays at 24.
    index->search("query 24");
    auto keys = index->cachedQueries();
    ASSERT_EQ(keys.size(), 24U);
    EXPECT_EQ(keys.front(), "query 1");
    EXPECT_EQ(keys.back(), "query 24");
    // The hit on "query 1" did not protect it.
    index->search("query 25");
    keys = index->cachedQueries();
    EXPECT_EQ(keys.front(), "query 2");
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "query 1"), 0);
}

TEST_F(SVCoreLibrarySearchIndexTest, DiagnosticsReportTheNormalisedQueryAndInstalledCounts) {
    ASSERT_TRUE(rebuild(1, beatles()));
    index->search("beyonce");
    // The counts are those of the whole installed library, two artists, one album and two tracks,
    // and not of the matches.
    EXPECT_EQ(index->diagnostics("Beyonc\u00E9!"), (SVCoreLibrarySearchIndexDiagnostics{"beyonce", 2, 1, 2}));
    EXPECT_EQ(index->cachedQueries(), (std::vector<std::string>{"beyonce"}));
    // Case and accent fold away, so this spelling reaches the same key.
    EXPECT_EQ(artistIDs(index->search("BEYONC\u00C9")), (std::vector<std::string>{"a1"}));
}

TEST_F(SVCoreLibrarySearchIndexTest, RebuildAndSearchAnswersFromTheNewSnapshot) {
    ASSERT_TRUE(rebuild(1, beatles()));
    const Library next = stones();
    // The future is fulfilled after revision 2 is installed, so the search sees the Stones; the
    // album matches through its artist name.
    const auto results = index->rebuildAndSearch(" rolling ", 2, next.artists, next.albums, next.tracks).get();
    EXPECT_EQ(results.query, "rolling");
    EXPECT_EQ(artistIDs(results), (std::vector<std::string>{"s0"}));
    EXPECT_EQ(results.albums.size(), 1U);
    // A refused rebuild still searches what is installed.
    const auto stale = index->rebuildAndSearch("beatles", 1, beatles().artists, {}, {}).get();
    // Revision 1 is below the installed 2, so the Beatles passed here are not installed and the
    // Stones hold no match.
    EXPECT_TRUE(stale.isEmpty());
}

TEST_F(SVCoreLibrarySearchIndexTest, HugeAndManyTokenQueriesAreAnswered) {
    Library library = beatles();
    // Non-ASCII queries are scored against the whole list without the prefix index; this name
    // gives them Japanese text to be compared with.
    library.artists.push_back(makeArtist("a2", "\u65E5\u672C\u306E\u6B4C"));
    ASSERT_TRUE(rebuild(1, std::move(library)));
    struct Row {
        const char* name;
        std::string query;
        std::size_t artists;
    };
    std::string manyThe;
    std::string manyMixed;
    for (int i = 0; i < 10000; ++i) {
        manyThe += "the ";
        // Even passes add "beatles" and odd ones the Japanese word. No name holds both, so the
        // mixed row expects 0, while the repeated "the" still finds The Beatles.
        manyMixed += i % 2 ? "\u65E5\u672C " : "beatles ";
    }
    const std::vector<Row> rows = {
        {"1 MB of one word", std::string(1 << 20, 'b'), 0},
        {"1 MB of punctuation", std::string(1 << 20, '!'), 0},
        {"1 MB of CJK",
         [] {
             // A pass adds 6 bytes, so the string ends at 1,048,578 bytes with no character cut in
             // half.
             std::string s;
             while (s.size() < (1u << 20)) s += "\u65E5\u672C";
             return s;
         }(),
         0},
        {"10,000 equal tokens", manyThe, 1},
        {"10,000 mixed tokens", manyMixed, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(index->search(row.query).artists.size(), row.artists);
    }
}

TEST(SVCoreLibrarySearchIndexLifetime, DestroyingTheIndexEndsAPendingRebuild) {
    auto index = std::make_unique<SVCoreLibrarySearchIndex>();
    // 3,000 artists and 3,000 tracks make it likely that the build is still running when the index
    // goes.
    auto pending = index->rebuild(1, testing::numberedArtists(3000), {}, testing::numberedTracks(3000));
    index.reset();
    // A wait of zero seconds, because the destructor must have completed the future before it
    // returned.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // The value is left open, as the build may or may not have finished, but get() would throw and
    // fail the test if the promise had been abandoned.
    pending.get();
}

}  // namespace
}  // namespace sorvan

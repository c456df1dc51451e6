/*
 * Runs the snapshot builder and inspects what it leaves: the normalised entries, the prefix
 * indexes and the checkpoints passed on the way. The builder works in pieces, so a caller repeats
 * advance() while it yields and then takes the snapshot. A prefix index maps the first characters
 * of a word, at most three, to the positions of the entries that contain such a word. Entries and
 * postings belong together, since a posting is a position in the entry list.
 */
#include "LibrarySearchFixtures.hpp"
#include "SorvanCore/LibrarySearch/SVCoreRebuildSnapshotBuilder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace sorvan::librarysearch {
namespace {

using sorvan::testing::makeAlbum;
using sorvan::testing::makeArtist;
using sorvan::testing::makeTrack;
using Checkpoint = std::pair<CheckpointKind, std::int64_t>;

// Builds revision 7 without cancelling; checkpoints may be null when a test does not need the log.
RebuildSnapshot build(std::vector<SVCoreLibraryArtist> artists, std::vector<SVCoreLibraryAlbum> albums,
                      std::vector<SVCoreLibraryTrack> tracks, std::vector<Checkpoint>* checkpoints = nullptr) {
    SVCoreRebuildSnapshotBuilder builder(7, std::move(artists), std::move(albums), std::move(tracks));
    const auto record = [&](CheckpointKind kind, std::int64_t entity) {
        if (checkpoints) checkpoints->emplace_back(kind, entity);
    };
    // The body is empty because advance() does the work. As nothing cancels, the loop ends when
    // the build is finished.
    while (builder.advance([] { return false; }, record) == SVCoreRebuildSnapshotBuilder::Progress::yielded) {
    }
    return builder.takeSnapshot();
}

// Turns a missing key into an empty list, so a test can compare the result without checking for
// the key first.
std::vector<std::int64_t> postings(const PrefixIndex& index, const std::string& key) {
    const auto found = index.find(key);
    return found == index.end() ? std::vector<std::int64_t>{} : found->second;
}

// Checks what a search relies on when it intersects posting lists and uses their numbers as
// positions. The return type is void because the ASSERT_ macros need that.
void expectInvariants(const PrefixIndex& index, std::size_t entries) {
    for (const auto& [key, list] : index) {
        SCOPED_TRACE(key);
        // The calls to front() and back() below need at least one element.
        ASSERT_FALSE(list.empty());
        // Looks for neighbours whose left value is not smaller, so an equal pair, meaning an entry
        // filed twice, fails as well.
        EXPECT_TRUE(std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) == list.end());
        // In an ascending list the two ends bound everything between them.
        EXPECT_GE(list.front(), 0);
        EXPECT_LT(list.back(), static_cast<std::int64_t>(entries));
    }
}

TEST(SVCoreRebuildSnapshotBuilder, EntriesAndPrefixKeys) {
    const auto snapshot =
        build({makeArtist("a0", "Abba"), makeArtist("a1", "Abbey Lincoln"), makeArtist("a2", "Abbott"),
               makeArtist("a3", "AC/DC"), makeArtist("a4", "!!!")},
              {makeAlbum("al0", "Abbey Road", "The Beatles")}, {makeTrack("t0", "Help", "Help!", "Help Band")});
    EXPECT_EQ(snapshot.revision, 7U);

    const IndexedArtist& acdc = snapshot.artists[3];
    // The slash becomes a space, which gives two tokens with a key each; the tie-break text keeps
    // the slash.
    EXPECT_EQ(acdc.normalizedName, "ac dc");
    EXPECT_EQ(acdc.normalizedNameTokens, (std::vector<std::string>{"ac", "dc"}));
    EXPECT_EQ(acdc.primaryLength, 5);
    EXPECT_EQ(acdc.tiebreaker, "ac/dc");
    EXPECT_EQ(acdc.artist.name, "AC/DC");
    EXPECT_EQ(postings(snapshot.artistPrefixIndex, "ac"), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(postings(snapshot.artistPrefixIndex, "dc"), (std::vector<std::int64_t>{3}));
    // Abba, Abbey and Abbott share their first three letters, and the list holds their positions
    // in the order the artists were given.
    EXPECT_EQ(postings(snapshot.artistPrefixIndex, "abb"), (std::vector<std::int64_t>{0, 1, 2}));

    // A name of punctuation only keeps its place but files nothing.
    const IndexedArtist& blank = snapshot.artists[4];
    EXPECT_EQ(blank.normalizedName, "");
    EXPECT_TRUE(blank.normalizedNameTokens.empty());
    EXPECT_EQ(blank.primaryLength, 0);

    const IndexedAlbum& abbey = snapshot.albums[0];
    // The tie-break text joins title and artist with a bar, while the length counts the title
    // alone: 5 + 1 + 4 = 10.
    EXPECT_EQ(abbey.tiebreaker, "abbey road|the beatles");
    EXPECT_EQ(abbey.primaryLength, 10);
    for (const char* key : {"abb", "roa", "the", "bea"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(postings(snapshot.albumPrefixIndex, key), (std::vector<std::int64_t>{0}));
    }
    // Words of both title and artist are filed, two keys from each field with none in common.
    EXPECT_EQ(snapshot.albumPrefixIndex.size(), 4U);

    const IndexedTrack& help = snapshot.tracks[0];
    EXPECT_EQ(help.normalizedAlbum, "help");
    EXPECT_EQ(help.normalizedArtistTokens, (std::vector<std::string>{"help", "band"}));
    // The order is title, artist, album, and the album keeps its exclamation mark here.
    EXPECT_EQ(help.tiebreaker, "help|help band|help!");
    EXPECT_EQ(postings(snapshot.trackPrefixIndex, "hel"), (std::vector<std::int64_t>{0}));
    // "help" occurs in title, album and artist but gives one key and one posting; "ban" from
    // "Band" is the second key.
    EXPECT_EQ(snapshot.trackPrefixIndex.size(), 2U);
}

TEST(SVCoreRebuildSnapshotBuilder, CheckpointsFollowTheStrides) {
    std::vector<Checkpoint> checkpoints;
    // 513 is one more than 2 x 256, so the last artist gets a checkpoint of its own. Tracks use a
    // stride of 512, and the end reports the last track, 600 - 1 = 599.
    build(sorvan::testing::numberedArtists(513), {}, sorvan::testing::numberedTracks(600), &checkpoints);
    const std::vector<Checkpoint> expected = {
        {CheckpointKind::artist, 0}, {CheckpointKind::artist, 256}, {CheckpointKind::artist, 512},
        {CheckpointKind::track, 0},  {CheckpointKind::track, 512},  {CheckpointKind::end, 599},
    };
    EXPECT_EQ(checkpoints, expected);

    checkpoints.clear();
    // An empty library still reaches the end checkpoint, with 0 - 1 = -1 in place of a last index.
    build({}, {}, {}, &checkpoints);
    EXPECT_EQ(checkpoints, (std::vector<Checkpoint>{{CheckpointKind::end, -1}}));
}

TEST(SVCoreRebuildSnapshotBuilder, CancellationStopsAfterTheFirstElementOfTheFirstNonEmptyList) {
    SVCoreRebuildSnapshotBuilder builder(1, {}, {makeAlbum("al0", "A", "B"), makeAlbum("al1", "C", "D")},
                                         sorvan::testing::numberedTracks(3));
    std::vector<Checkpoint> checkpoints;
    // The cancellation check says yes from the start, yet album 0 is logged: the checkpoint is
    // reported before the build gives up.
    const auto progress = builder.advance(
        [] { return true; }, [&](CheckpointKind kind, std::int64_t entity) { checkpoints.emplace_back(kind, entity); });
    EXPECT_EQ(progress, SVCoreRebuildSnapshotBuilder::Progress::cancelled);
    EXPECT_EQ(checkpoints, (std::vector<Checkpoint>{{CheckpointKind::album, 0}}));
}

TEST(SVCoreRebuildSnapshotBuilder, MixedScriptLibraryKeepsPostingListsStrictlyAscending) {
    // Five of these eight spellings give the key "lov" once case, accent and punctuation are gone.
    const std::vector<std::string> words = {
        "Love", "l\u00F6ve", "\u65E5\u672C", "\u041B\u044E\u0431\u043E\u0432\u044C", "love",
        "\u0645\u062D\u0628\u0629", "LOVE!", "Lov"};
    std::vector<SVCoreLibraryTrack> tracks;
    for (std::size_t i = 0; i < 1500; ++i) {
        // For i = 0 the title is "Love Love Love", three tokens with one key that must leave one
        // posting. Dividing by 3 and 7 shifts the words against each other to vary the mix.
        const std::string title = "Love " + words[i % words.size()] + " " + words[(i / 3) % words.size()];
        tracks.push_back(makeTrack("t" + std::to_string(i), title, words[(i / 7) % words.size()], title));
    }
    const auto snapshot = build(sorvan::testing::numberedArtists(300), {}, std::move(tracks));
    expectInvariants(snapshot.artistPrefixIndex, snapshot.artists.size());
    expectInvariants(snapshot.trackPrefixIndex, snapshot.tracks.size());
    EXPECT_EQ(snapshot.tracks.size(), 1500U);
    // The leading "Love" puts each track in this list, once however often the key recurs in it.
    EXPECT_EQ(postings(snapshot.trackPrefixIndex, "lov").size(), 1500U);
}

}  // namespace
}  // namespace sorvan::librarysearch

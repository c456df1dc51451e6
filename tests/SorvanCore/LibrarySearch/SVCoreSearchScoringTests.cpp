/*
 * Checks how a query is scored against library entries and how the best matches are kept. A query
 * picks candidates by intersecting the posting lists of its tokens, or takes the whole list when
 * it holds non-ASCII text; the fields of a candidate are then scored and the result goes into a
 * bounded, ordered list. A field scores highest when it equals the query, then when it starts with
 * it, contains it, or merely holds its tokens. Results point into the snapshot, so it has to
 * outlive them.
 */
#include "LibrarySearchFixtures.hpp"
#include "SorvanCore/LibrarySearch/SVCoreRebuildSnapshotBuilder.hpp"
#include "SorvanCore/LibrarySearch/SVCoreSearchScoring.hpp"
#include "SorvanCore/LibrarySearch/SVCoreSearchText.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

namespace sorvan::librarysearch {
namespace {

using sorvan::testing::makeAlbum;
using sorvan::testing::makeArtist;
using sorvan::testing::makeTrack;

RebuildSnapshot build(std::vector<SVCoreLibraryArtist> artists, std::vector<SVCoreLibraryAlbum> albums,
                      std::vector<SVCoreLibraryTrack> tracks) {
    SVCoreRebuildSnapshotBuilder builder(1, std::move(artists), std::move(albums), std::move(tracks));
    // No cancellation check is passed, so the loop ends when the build is finished.
    while (builder.advance({}) == SVCoreRebuildSnapshotBuilder::Progress::yielded) {
    }
    return builder.takeSnapshot();
}

// The score of each kind's first entity for `text`, or 0 when it is not listed.
struct Scores {
    std::int64_t artist = 0;
    std::int64_t album = 0;
    std::int64_t track = 0;
};

Scores scoresOf(const RebuildSnapshot& snapshot, const std::string& text) {
    // The scorers compare normalised text, so this step is what makes "The Beatles!" score like
    // "the beatles".
    const std::string normalized = normalizeSearchText(text);
    const Query query(normalized);
    Scores out;
    // Comparing the payload pointer with the address inside the snapshot picks out the first
    // entity wherever the list ranks it.
    for (const auto& s : scoreArtists(snapshot, query, {}))
        if (s.payload == &snapshot.artists[0].artist) out.artist = s.score;
    for (const auto& s : scoreAlbums(snapshot, query, {}))
        if (s.payload == &snapshot.albums[0].album) out.album = s.score;
    for (const auto& s : scoreTracks(snapshot, query, {}))
        if (s.payload == &snapshot.tracks[0].track) out.track = s.score;
    return out;
}

TEST(SVCoreSearchScoring, ScoreTable) {
    const auto snapshot = build({makeArtist("a0", "The Beatles")}, {makeAlbum("al0", "Abbey Road", "The Beatles")},
                                {makeTrack("t0", "Come Together", "Abbey Road", "The Beatles")});
    struct Row {
        const char* query;
        std::int64_t artist;
        std::int64_t album;
        std::int64_t track;
    };
    // For the track, "the" earns 10,000 inside "together" plus 1,600 from the artist, 11,600 in
    // total, and "beatles" earns 4,000 / 3 = 1,333, rounded down. "abbey road beatles" gets 0
    // because no single field holds the three tokens. "come gether", "be" and "tles" get 0 because
    // a prefix key of theirs is not filed, although the text occurs in a name.
    const std::vector<Row> rows = {
        {"the beatles", 15000, 3000, 2000},
        {"The Beatles!", 15000, 3000, 2000},
        {"the", 12000, 2400, 11600},
        {"beatles", 10000, 2000, 1333},
        {"beat", 10000, 2000, 1333},
        {"beatles the", 9508, 1904, 1269},
        {"abbey road", 0, 9000, 3000},
        {"abbey road beatles", 0, 0, 0},
        {"come together", 0, 0, 15000},
        {"come", 0, 0, 12000},
        {"together come", 0, 0, 9508},
        {"come gether", 0, 0, 0},
        {"be", 0, 0, 0},
        {"tles", 0, 0, 0},
        {"\u65E5\u672C", 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        const Scores scores = scoresOf(snapshot, row.query);
        EXPECT_EQ(scores.artist, row.artist);
        EXPECT_EQ(scores.album, row.album);
        EXPECT_EQ(scores.track, row.track);
    }
}

TEST(SVCoreSearchScoring, FieldScoreScales) {
    const auto score = [&](const ScoreScale& scale, std::string_view text) {
        // Scores one field directly, past the prefix index, so parts of words can match here that
        // a search would not reach.
        return fieldScore(scale, "the beatles", Query(text));
    };
    EXPECT_EQ(score(kScaleB, "the beatles"), 9000);
    // The start of the field earns four fifths of an exact match: 9,000 x 0.8 = 7,200.
    EXPECT_EQ(score(kScaleB, "the"), 7200);
    EXPECT_EQ(score(kScaleC, "eatl"), 4000);
    // The query is not a run of the field, but both tokens begin words in it, and their order does
    // not matter.
    EXPECT_EQ(score(kScaleC, "beat th"), 3808);
    EXPECT_EQ(score(kScaleB, "the the"), 5708);
    // A further token adds 4 even when it is a repeat: "beatles the" scores 9,508 on this scale,
    // and a second "the" makes 9,512.
    EXPECT_EQ(score(kScaleA, "beatles the the"), 9512);
    // One token that starts inside a word lowers the score to 8,503, and one that is not found at
    // all brings it to 0.
    EXPECT_EQ(score(kScaleA, "eat the"), 8503);
    EXPECT_EQ(score(kScaleA, "eat xyz"), 0);
    // An empty query or an empty field scores 0 and does not count as contained.
    EXPECT_EQ(score(kScaleA, ""), 0);
    EXPECT_EQ(fieldScore(kScaleA, "", Query("the")), 0);
    // A token inside a word is found but does not begin one.
    EXPECT_EQ(fieldScore(kScaleA, "the beatles", Query("atles be")), 8503);
}

TEST(SVCoreSearchScoring, CandidatesComeFromIntersectedPostingLists) {
    PrefixIndex index;
    index["the"] = {0, 2, 4, 6, 8};
    index["bea"] = {2, 3, 8};
    // An empty list acts like a missing key and leaves no candidates.
    index["jap"] = {};
    EXPECT_EQ(prefixCandidates({"the", "beatles"}, index, 10), (std::vector<std::int64_t>{2, 8}));
    // The longer token is cut to the key "the", so candidates may include entries that do not
    // match; scoring has to drop them.
    EXPECT_EQ(prefixCandidates({"thematic"}, index, 10), index["the"]);
    EXPECT_TRUE(prefixCandidates({"the", "zzz"}, index, 10).empty());
    EXPECT_TRUE(prefixCandidates({"jap"}, index, 10).empty());
    // With no tokens nothing narrows the choice, so positions 0 to 2 come back.
    EXPECT_EQ(prefixCandidates({}, index, 3), (std::vector<std::int64_t>{0, 1, 2}));
    // One non-ASCII token is enough to return the whole range, although the missing "zzz" would
    // otherwise leave nothing.
    EXPECT_EQ(prefixCandidates({"zzz", "\u00E9t\u00E9"}, index, 3), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_TRUE(prefixCandidates({"the"}, PrefixIndex{}, 3).empty());
    EXPECT_EQ(intersectSortedIndexes({1, 3, 5, 7}, {0, 3, 4, 7, 9}), (std::vector<std::int64_t>{3, 7}));
    EXPECT_TRUE(intersectSortedIndexes({}, {1}).empty());
}

TEST(SVCoreSearchScoring, NonASCIIQueryScoresEveryEntry) {
    const auto snapshot = build({makeArtist("a0", "\u65E5\u672C\u306E\u6B4C"), makeArtist("a1", "The Beatles")},
                                {makeAlbum("al0", "Abbey Road", "\u65E5\u672C")},
                                {makeTrack("t0", "Come Together", "\u65E5\u672C\u8A9E", "The Beatles")});
    // The query has two characters, while the artist's first word is filed under its first three,
    // so a key lookup would miss it. Scoring the whole list finds it.
    const Scores scores = scoresOf(snapshot, "\u65E5\u672C");
    EXPECT_EQ(scores.artist, 12000);
    // The album's artist equals the query and earns 3,000; the track's album merely begins with it
    // and earns 2,400.
    EXPECT_EQ(scores.album, 3000);
    EXPECT_EQ(scores.track, 2400);
}

TEST(SVCoreSearchScoring, TiesGoToTheShorterNameThenTheCollatorThenTheEntityIndex) {
    const auto snapshot =
        build({makeArtist("a0", "Theatre of Tragedy"), makeArtist("a1", "The Beatles"), makeArtist("a2", "The Beatlez"),
               makeArtist("a3", "the beatles"), makeArtist("a4", "THE BEATLES")},
              {}, {});
    const Query query("the");
    const auto list = scoreArtists(snapshot, query, {});
    std::vector<std::string> ids;
    for (const auto& s : list) ids.push_back(s.payload->id);
    // The scores are equal. "the beatles" has 11 characters against 18 for a0, which puts a0 last;
    // the collator places a2 after the three that fold alike, and those follow their index.
    EXPECT_EQ(ids, (std::vector<std::string>{"a1", "a3", "a4", "a2", "a0"}));
    EXPECT_EQ(list.front().score, 12000);
    EXPECT_EQ(list.back().score, 12000);
}

TEST(SVCoreSearchScoring, AFullListKeepsTheLowestEntityIndexesAmongEqualEntries) {
    // Names that differ only in case fold to the same tie-break text.
    const char* const spellings[] = {"Same Name", "SAME NAME", "same name", "Same name"};
    std::vector<SVCoreLibraryArtist> artists;
    for (int i = 0; i < 81; ++i) artists.push_back(makeArtist("ar" + std::to_string(i), spellings[i % 4]));
    const auto snapshot = build(std::move(artists), {}, {});
    // 81 entries compete for 80 places with equal score, length and tie-break text, so the entity
    // index decides and number 80 is left out.
    const auto list = scoreArtists(snapshot, Query("same"), {});
    ASSERT_EQ(list.size(), 80U);
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].score, 12000);
        EXPECT_EQ(list[i].payload, &snapshot.artists[i].artist);
    }
}

TEST(SVCoreSearchScoring, InsertBoundedKeepsTheBest) {
    const SVCoreLibraryArtist payload;
    std::vector<Scored<SVCoreLibraryArtist>> list;
    insertBounded(Scored<SVCoreLibraryArtist>{&payload, 5, 1, "a", "a"}, list, 0);
    EXPECT_TRUE(list.empty());
    // After 3, 9 and 5 the list is full; the second 9 pushes out the 3, and the 1 is turned away.
    for (std::int64_t score : {3, 9, 5, 9, 1})
        insertBounded(Scored<SVCoreLibraryArtist>{&payload, score, 1, "a", "a"}, list, 3);
    std::vector<std::int64_t> scores;
    for (const auto& s : list) scores.push_back(s.score);
    EXPECT_EQ(scores, (std::vector<std::int64_t>{9, 9, 5}));
    insertBounded(Scored<SVCoreLibraryArtist>{&payload, 5, 1, "a", "a"}, list, 3);
    EXPECT_EQ(list.back().score, 5);
    // The score ties with the last entry, but length 0 beats length 1, so this one takes its
    // place.
    insertBounded(Scored<SVCoreLibraryArtist>{&payload, 5, 0, "a", "a"}, list, 3);
    EXPECT_EQ(list.back().primaryLength, 0);
}

TEST(SVCoreSearchScoring, AStopEndsEachKindAtItsFirstPoll) {
    // 600 entities would fill the list of 80 if the stop were ignored, so the sizes of 1 below
    // show that it was seen.
    const auto snapshot = build(sorvan::testing::numberedArtists(600), {}, sorvan::testing::numberedTracks(600));
    std::stop_source stop;
    stop.request_stop();
    const Query artists("artist");
    // The first poll comes after entity 0.
    EXPECT_EQ(scoreArtists(snapshot, artists, stop.get_token()).size(), 1U);
    const Query tracks("song");
    EXPECT_EQ(scoreTracks(snapshot, tracks, stop.get_token()).size(), 1U);
    // Candidates without a multiple of 256 among them run to their end.
    const Query late("artist 300");
    EXPECT_EQ(scoreArtists(snapshot, late, stop.get_token()).size(), 1U);
    EXPECT_EQ(scoreArtists(snapshot, artists, {}).size(), 80U);
}

}  // namespace
}  // namespace sorvan::librarysearch

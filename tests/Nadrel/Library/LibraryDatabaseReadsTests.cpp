/*
 * Tests what LibraryDatabase returns from a catalogue already in place: listing order, text
 * search, paging, play history, cached tracks and damaged rows. Each test gets a new database,
 * fills it through commitCatalog, recordAlbumPlayed or replaceAlbumTracks, and compares the ids or
 * fields that come back. Most reads name a server, since ids and names may repeat across servers.
 * Where the public calls cannot produce a state, such as a broken JSON column, the test writes it
 * with SQL on a second connection to the same file.
 */
#include "tests/Nadrel/Library/LibraryDatabaseTestSupport.hpp"

#include "Platform/Json/JsonCoding.hpp"

#include <gtest/gtest.h>

#include <set>

namespace nadrel {
namespace {

using testing::commitCatalog;
using testing::countRows;
using testing::idsOf;
using testing::LibraryDatabaseTest;
using testing::makeAlbum;
using testing::makeArtist;
using Ids = std::vector<std::string>;

// Gives each test a database of its own, since gtest builds a new fixture object per test.
class LibraryDatabaseReadsTest : public LibraryDatabaseTest {
protected:
    // The base class is set up first, as the database may only be opened once its surroundings are
    // ready.
    void SetUp() override {
        LibraryDatabaseTest::SetUp();
        db_ = std::make_unique<LibraryDatabase>(folder_.path());
    }

    std::unique_ptr<LibraryDatabase> db_;
};

TEST_F(LibraryDatabaseReadsTest, CatalogueOrderAndServerScope) {
    commitCatalog(*db_, "s1",
                  {makeAlbum("s1", "b", "Zebra", "Abba", 1976), makeAlbum("s1", "c", "Arrival", "Abba", 1976),
                   makeAlbum("s1", "d", "Waterloo", "Abba"), makeAlbum("s1", "a", "Aja", "Steely Dan", 1977),
                   makeAlbum("s1", "e", "lowercase", "abba", 1970)},
                  {makeArtist("s1", "r1", "The Beatles", "Beatles, The"), makeArtist("s1", "r2", "Abba"),
                   makeArtist("s1", "r3", "Can")});
    commitCatalog(*db_, "s2", {makeAlbum("s2", "x", "Elsewhere", "Abba", 1980)}, {makeArtist("s2", "r9", "Abba")});

    // artist_name, then year (none first), then title; byte order puts upper case first.
    EXPECT_EQ(idsOf(db_->albums(std::nullopt, "s1")), (Ids{"d", "c", "b", "a", "e"}));
    // Without a server the two catalogues merge into one order: x is by Abba from 1980, so it
    // falls after b from 1976 and before Steely Dan.
    EXPECT_EQ(idsOf(db_->albums(std::nullopt, std::nullopt)), (Ids{"d", "c", "b", "x", "a", "e"}));
    // Artists go by sort name where they have one. "Beatles, The" puts r1 between Abba and Can,
    // while "The Beatles" would put it last.
    EXPECT_EQ(idsOf(db_->artists(std::nullopt, "s1")), (Ids{"r2", "r1", "r3"}));
    EXPECT_EQ(idsOf(db_->artists(std::nullopt, std::nullopt)).size(), 4u);
    // Both servers have an Abba, so r2 turning up here would mean that the search ignores the
    // server.
    EXPECT_EQ(idsOf(db_->artists("abba", "s2")), (Ids{"r9"}));
}

TEST_F(LibraryDatabaseReadsTest, SearchMatchesWordsAcrossTitleAndArtistFoldingCaseAccentsAndCJK) {
    commitCatalog(*db_, "s1",
                  {makeAlbum("s1", "a1", "Lemonade", "Beyonc\u00E9"), makeAlbum("s1", "a2", "Caf\u00E9 del Mar", "Various"),
                   makeAlbum("s1", "a3", "\u6559\u80B2", "\u6771\u4EAC\u4E8B\u5909"),
                   makeAlbum("s1", "a4", "Gold", "ABBA"), makeAlbum("s1", "a5", "Golden Hour", "Kacey"),
                   makeAlbum("s1", "a6", "Say \"Hi\"", "Quote Band")},
                  {makeArtist("s1", "r1", "Beyonc\u00E9"), makeArtist("s1", "r2", "\u6771\u4EAC\u4E8B\u5909"),
                   makeArtist("s1", "r3", "Lemonade Stand")});
    // The query is a std::string and not a const char*, because some rows carry a NUL in the
    // middle.
    struct Row {
        const char* name;
        std::string text;
        Ids albums;
        Ids artists;
    };
    // Words match as prefixes and all of them must match, in title or artist: "gol" finds Gold and
    // Golden Hour, and adding "kacey" leaves a5. Operators and column filters are plain words, so
    // "gold OR" finds nothing, as neither gold album has a word starting with "or". A dropped
    // control joins its neighbours, turning "gol", NUL, "d" into "gold", whereas a tab separates
    // words. The explicit length 5 keeps the literal from ending at its NUL.
    const std::vector<Row> rows = {
        {"accent folded", "beyonce", {"a1"}, {"r1"}},
        {"accent folded in title", "CAFE", {"a2"}, {}},
        {"two words in two columns", "abba gold", {"a4"}, {}},
        {"prefix", "gol", {"a4", "a5"}, {}},
        {"every word must match", "gold kacey", {"a5"}, {}},
        {"CJK pair inside a run", "\u4EAC\u4E8B", {"a3"}, {"r2"}},
        {"one CJK character", "\u5909", {"a3"}, {"r2"}},
        {"CJK pair not in the text", "\u4E8B\u6771", {}, {}},
        {"artists match by name only", "lemonade", {"a1"}, {"r3"}},
        {"quotes are text", "\"hi\"", {"a6"}, {}},
        {"FTS syntax is text", "gold OR", {}, {}},
        {"column filter is text", "title:gold", {}, {}},
        {"punctuation only", "!!! ---", {}, {}},
        {"whitespace only", "   ", {}, {}},
        {"NUL inside a word is dropped", std::string("gol\0d", 5), {"a4", "a5"}, {}},
        {"other controls are dropped", "\x01gold\x7F \u009Babba", {"a4"}, {}},
        {"only a NUL", std::string(1, '\0'), {}, {}},
        {"whitespace controls still separate", "abba\tgold\u0085", {"a4"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto albums = idsOf(db_->albums(row.text, "s1"));
        // Albums are compared as sets, since their rank order is not the point here.
        EXPECT_EQ(std::set<std::string>(albums.begin(), albums.end()),
                  std::set<std::string>(row.albums.begin(), row.albums.end()));
        EXPECT_EQ(idsOf(db_->artists(row.text, "s1")), row.artists);
    }
    EXPECT_TRUE(db_->albums("gold", "other-server").empty());
}

TEST_F(LibraryDatabaseReadsTest, SearchPagesAreDisjointAndStable) {
    std::vector<Album> albums;
    // Equal texts give equal ranks, so only the tie-breaks order them.
    for (int i = 0; i < 53; ++i) {
        // 37 and 53 share no factor, so the ids run through 0 to 52 once each, but out of order:
        // 0, 37, 21 and so on. Insertion order therefore cannot pass for id order.
        const std::string id = "id-" + std::to_string((i * 37) % 53);
        albums.push_back(makeAlbum("s1", id, "Love Songs", i % 2 ? "Same Artist" : "Other Artist",
                                   i % 3 ? std::optional<std::int64_t>(1990 + i % 4) : std::nullopt));
    }
    // Its whole text is the searched word, which sets it apart from the 53 longer entries and
    // makes 54 in all.
    albums.push_back(makeAlbum("s1", "x", "Love", "Love"));
    commitCatalog(*db_, "s1", albums, {});

    const auto all = idsOf(db_->albums("love", "s1"));
    ASSERT_EQ(all.size(), 54u);
    EXPECT_EQ(all.front(), "x");  // the best match ranks first
    Ids paged;
    // Six pages at offsets 0 to 50, the last holding 4 albums. Asking for each page twice shows
    // that ties do not fall differently from one query to the next.
    for (std::int64_t offset = 0; offset < 60; offset += 10) {
        const auto page = idsOf(db_->albums("love", "s1", 10, offset));
        EXPECT_EQ(page, idsOf(db_->albums("love", "s1", 10, offset)));
        paged.insert(paged.end(), page.begin(), page.end());
    }
    // Joined together, the pages must give the unpaged list, with no album skipped or repeated at
    // a page border.
    EXPECT_EQ(paged, all);
    EXPECT_EQ(std::set<std::string>(paged.begin(), paged.end()).size(), 54u);
}

TEST_F(LibraryDatabaseReadsTest, PlayHistoryKeepsOneRowPerAlbumLastPlayedFirst) {
    commitCatalog(*db_, "s1",
                  {makeAlbum("s1", "a1", "One", "A"), makeAlbum("s1", "a2", "Two", "A"), makeAlbum("s1", "a3", "Three", "A")},
                  {});
    db_->recordAlbumPlayed("a1", "s1");
    db_->recordAlbumPlayed("a2", "s1");
    db_->recordAlbumPlayed("gone", "s1");  // no longer in the catalogue
    db_->recordAlbumPlayed("a1", "s1");
    db_->recordAlbumPlayed("a3", "s2");
    // The second play moves a1 ahead of a2 without adding a row. "gone" has no album to show, and
    // a3 was played on s2.
    EXPECT_EQ(idsOf(db_->recentlyPlayedAlbums("s1", 10)), (Ids{"a1", "a2"}));
    EXPECT_EQ(idsOf(db_->recentlyPlayedAlbums("s1", 1)), (Ids{"a1"}));
    EXPECT_EQ(countRows(db_->path(), "SELECT COUNT(*) FROM server_album_play_history WHERE album_id='a1';"), 1);
}

TEST_F(LibraryDatabaseReadsTest, CachedTracksComeBackInOrderAndReplaceMovedTracks) {
    // Carries a foreign server and a byte size on purpose, to show below what the cache does with
    // them.
    const auto track = [](std::string id, std::string albumID, std::string title, std::int64_t disc,
                          std::int64_t number) {
        return Track{std::move(id), std::move(albumID), "elsewhere", std::move(title), disc, number, 61.5,
                     AudioFormatFacts{"alac", 44100, 16, 2}, 123456};
    };
    // Handed over in reverse. The order is disc, number, then title: t2 and t3 are both track 2 of
    // disc 1, so "A" comes before "Z".
    db_->replaceAlbumTracks({track("t4", "x", "B", 2, 1), track("t3", "x", "Z", 1, 2), track("t2", "x", "A", 1, 2),
                             track("t1", "x", "Intro", 1, 1)},
                            "a1", "s1");
    const auto tracks = db_->tracks("a1", "s1");
    EXPECT_EQ((Ids{tracks[0].id, tracks[1].id, tracks[2].id, tracks[3].id}), (Ids{"t1", "t2", "t3", "t4"}));
    for (const auto& cached : tracks) {
        // The call's album and server are stored, never the track's own fields.
        EXPECT_EQ(cached.albumID, "a1");
        EXPECT_EQ(cached.serverID, "s1");
        // The byte size passed in is not kept, so a cached track comes back without one.
        EXPECT_FALSE(cached.byteSize.has_value());
        EXPECT_EQ(cached.sourceFormat, (AudioFormatFacts{"alac", 44100, 16, 2}));
        EXPECT_EQ(cached.duration, 61.5);
    }

    // The server moved t2 to another album: caching that album must succeed.
    db_->replaceAlbumTracks({track("t2", "a2", "A", 1, 1)}, "a2", "s1");
    EXPECT_EQ(db_->tracks("a2", "s1").size(), 1u);
    // t2 has left a1's list, because a track belongs to one album at a time within its server.
    EXPECT_EQ(db_->tracks("a1", "s1").size(), 3u);

    // An empty list clears this album's cached tracks and leaves those of a2 alone.
    db_->replaceAlbumTracks({}, "a1", "s1");
    EXPECT_TRUE(db_->tracks("a1", "s1").empty());
    EXPECT_EQ(db_->tracks("a2", "s1").size(), 1u);
}

TEST_F(LibraryDatabaseReadsTest, UndecodableJsonColumnsFailTheWholeRead) {
    commitCatalog(*db_, "s1", {makeAlbum("s1", "a1", "One", "A"), makeAlbum("s1", "a2", "Two", "B")}, {});
    db_->recordAlbumPlayed("a2", "s1");
    db_->replaceAlbumTracks({Track{"t1", "a1", "s1", "T", 1, 1, std::nullopt, AudioFormatFacts{}, std::nullopt}},
                            "a1", "s1");
    struct Row {
        const char* name;
        const char* damage;
    };
    for (const Row row : {Row{"genres not JSON", "UPDATE server_albums SET genres_json=X'5B2241' WHERE id='a2';"},
                          Row{"genres not texts", "UPDATE server_albums SET genres_json='[1,2]' WHERE id='a2';"},
                          Row{"source format not an object",
                              "UPDATE server_albums SET source_format_json='\"flac\"' WHERE id='a2';"}}) {
        SCOPED_TRACE(row.name);
        // Damage is done to a copy, so each row starts from intact data and shows the effect of
        // its own statement.
        testing::TempFolder copy;
        std::filesystem::copy(folder_.path(), copy.path(), std::filesystem::copy_options::recursive);
        // The temporary connection closes at the end of this statement, before the database below
        // opens the file.
        sqlite::Connection(copy / "library.sqlite").execute(row.damage);
        LibraryDatabase damaged(copy.path());
        // Album a1 is still readable, but one bad row fails the whole list instead of silently
        // going missing from it.
        EXPECT_THROW(damaged.albums(std::nullopt, "s1"), json::DecodingError);
        EXPECT_THROW(damaged.albums("two", "s1"), json::DecodingError);
        EXPECT_THROW(damaged.recentlyPlayedAlbums("s1", 5), json::DecodingError);
        // A search that does not reach a2 never decodes its columns and still works.
        EXPECT_EQ(damaged.albums("one", "s1").size(), 1u);
    }
    sqlite::Connection(db_->path()).execute("UPDATE tracks SET source_format_json=X'00';");
    EXPECT_THROW(db_->tracks("a1", "s1"), json::DecodingError);
}

}  // namespace
}  // namespace nadrel

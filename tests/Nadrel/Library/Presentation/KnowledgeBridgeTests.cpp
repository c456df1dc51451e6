/*
 * The tests follow catalogue albums on their way to knowledge tags: a digest of the albums decides
 * whether a rebuild is due, the albums become source facts, and the assignments of the active
 * generation are mapped to library tags. Digest, facts and mapping are checked on plain values or
 * a scripted store, and the refresh cycle runs on a real database. A refresh must validate a
 * generation before activating it and record the digest afterwards, and a store with hooks steps
 * in at exactly these two points.
 */
#include "MusicKnowledgeCore/KnowledgeContextRules.hpp"
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteError.hpp"
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteStore.hpp"
#include "Nadrel/Library/KnowledgeBridge.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "tests/Nadrel/Library/LibraryDatabaseTestSupport.hpp"
#include "tests/Nadrel/Library/Presentation/CatalogueFixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

namespace nadrel {
namespace {

using knowledge::CanonicalTag;
using knowledge::KnowledgeEntityKind;
using knowledge::KnowledgeTagAssignment;
using knowledge::KnowledgeTagType;
using knowledge::MusicKnowledgeSQLiteError;
using testing::commitCatalog;
using testing::LibraryDatabaseTest;

// The digest input starts with this line even when there are no albums, so a change in it alters
// the digest of an untouched catalogue.
constexpr const char* kHeader = "taxonomy=2;rules=1;materializer=2\n";

// The server is fixed to s1, the one the refresh tests below ask for. The artist name comes before
// the year here, unlike in the shared fixtures.
Album bridgeAlbum(std::string id, std::string title, std::string artistName, std::optional<std::int64_t> year,
                  std::vector<std::string> genres) {
    Album album = testing::makeAlbum("s1", id, title, artistName, year);
    album.genres = std::move(genres);
    return album;
}

TEST(KnowledgeInputDigest, HeaderLineThenOneLinePerAlbumInIdentifierOrder) {
    // An empty catalogue has a digest of its own, so it too can be recorded as built.
    EXPECT_EQ(knowledgeInputDigest({}, 2), crypto::sha256Hex(kHeader));
    // The literal catches a change in the hash function, which the comparison above would miss
    // because both of its sides would change together.
    EXPECT_EQ(knowledgeInputDigest({}, 2), "87816c754d915d3edd4ed4ce697ba695403e22cbe1e29a8116ba825fc8e8e444");

    const Album b = bridgeAlbum("b", "Second", "Band", std::nullopt, {});
    const Album a = bridgeAlbum("a", "First", "Band", 1994, {"Rock", "Pop"});
    // Byte 1 separates fields, byte 2 separates genres and a newline ends the album. Album b has
    // neither year nor genres, so two separators stand directly before its newline. The literals
    // are split because a hex escape takes in every hex digit that follows: "\x01" joined to
    // "First" would swallow the F.
    const std::string text = std::string(kHeader) + "a\x01" "First\x01" "Band\x01" "1994\x01" "Rock\x02" "Pop\n" +
                             "b\x01" "Second\x01" "Band\x01\x01\n";
    EXPECT_EQ(knowledgeInputDigest({b, a}, 2), crypto::sha256Hex(text));
    // Row order must not matter, or a query that returns the same albums in another order would
    // cause a rebuild.
    EXPECT_EQ(knowledgeInputDigest({a, b}, 2), knowledgeInputDigest({b, a}, 2));
}

TEST(KnowledgeInputDigest, OnlyTagRelevantFieldsChangeIt) {
    const Album base = bridgeAlbum("a", "First", "Band", 1994, {"Rock", "Pop"});
    const std::string baseline = knowledgeInputDigest({base}, 2);
    struct Row {
        const char* name;
        std::function<void(Album&)> change;
        bool changesDigest;
    };
    // The rows marked false are changes that must not cost a rebuild. Genre order does count,
    // because genres enter the digest as stored and are not sorted.
    const std::vector<Row> rows = {
        {"cover art", [](Album& x) { x.coverArtID = "other"; }, false},
        {"song count", [](Album& x) { x.songCount = 99; }, false},
        {"duration", [](Album& x) { x.duration = 1.0; }, false},
        {"update date", [](Album& x) { x.updatedAt = Date::fromUnixSeconds(1); }, false},
        {"artist identifier", [](Album& x) { x.artistID = "someone-else"; }, false},
        {"title", [](Album& x) { x.title = "Other"; }, true},
        {"artist name", [](Album& x) { x.artistName = "Other"; }, true},
        {"year", [](Album& x) { x.year = 1995; }, true},
        {"no year", [](Album& x) { x.year.reset(); }, true},
        {"genres", [](Album& x) { x.genres = {"Rock"}; }, true},
        {"genre order", [](Album& x) { x.genres = {"Pop", "Rock"}; }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row changes a fresh copy, so a difference comes from that one field.
        Album changed = base;
        row.change(changed);
        EXPECT_EQ(knowledgeInputDigest({changed}, 2) != baseline, row.changesDigest);
    }
    // The second argument is part of the digest too, so raising it makes unchanged albums count as
    // changed.
    EXPECT_NE(knowledgeInputDigest({base}, 3), baseline);
}

TEST(KnowledgeSourceFacts, AlbumFactsInOrderThenContextFacts) {
    const Album album = bridgeAlbum("al-1", "Best of J-Pop", "Band", 1987, {"Pop", "Pop"});
    const auto facts = albumMetadataFacts(album);
    struct Expected {
        std::string source, field, value;
        std::optional<double> weight;
    };
    // The order is one fact for each genre as stored, repeats included, then the year, then the
    // title, then what a rule derives from the title. Just the derived fact carries a weight.
    const std::vector<Expected> expected = {
        {"navidrome", "genre", "Pop", std::nullopt},
        {"navidrome", "genre", "Pop", std::nullopt},
        {"navidrome", "year", "1987", std::nullopt},
        {"navidrome", "title", "Best of J-Pop", std::nullopt},
        {"sorvan.metadata-rule.v1", "culture", "J-Pop", 0.8},
    };
    ASSERT_EQ(facts.size(), expected.size());
    for (std::size_t i = 0; i < facts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(facts[i].entity, (knowledge::KnowledgeEntityRef{KnowledgeEntityKind::album, "al-1"}));
        EXPECT_EQ(facts[i].source, expected[i].source);
        EXPECT_EQ(facts[i].field, expected[i].field);
        EXPECT_EQ(facts[i].rawValue, expected[i].value);
        EXPECT_EQ(facts[i].weight, expected[i].weight);
    }
    // Equal content still gets separate identifiers, which is why the loop above compares field by
    // field and leaves the id out.
    EXPECT_NE(facts[0].id, facts[1].id);
    EXPECT_NE(albumMetadataFacts(album)[0].id, facts[0].id);  // fresh on every call

    // A missing year and an empty genre list add no facts, and this title triggers no culture
    // rule, so the title fact stands alone.
    const auto plain = albumMetadataFacts(bridgeAlbum("al-2", "Hits", "Band", std::nullopt, {}));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].field, "title");

    const Album second = bridgeAlbum("al-0", "Chill", "Band", std::nullopt, {"Ambient"});
    const auto all = knowledgeSourceFacts({album, second});
    // The first album gives five facts and the second two, its genre and title. They fill indexes
    // 0 to 6, and whatever follows must come from the context rules.
    ASSERT_GE(all.size(), 7u);
    EXPECT_EQ(all[0].entity.id, "al-1");  // the given order, not sorted
    EXPECT_EQ(all[5].entity.id, "al-0");
    for (std::size_t i = 7; i < all.size(); ++i) {
        EXPECT_EQ(all[i].source, knowledge::KnowledgeContextRules::sourceName());
    }
}

// The bridge's store with scripted answers, for the tag mapping.
class ScriptedStore final : public KnowledgeBridgeStore {
public:
    // Must be set before the tags are read, since calling an empty std::function throws.
    std::function<std::vector<KnowledgeTagAssignment>()> assignments;

    std::optional<std::string> activeInputDigest() override { return std::nullopt; }
    std::int64_t pruneGenerations() noexcept override { return 0; }
    std::int64_t generationCount() override { return 0; }
    // Reading tags must not start a build, so a call that strays here fails loudly.
    knowledge::KnowledgeGeneration beginGeneration(std::int64_t) override { throw std::logic_error("unused"); }
    void upsertSourceFacts(const std::vector<knowledge::SourceFact>&, const Uuid&) override {}
    void materialize(const knowledge::KnowledgeGeneration&) override {}
    bool validateGeneration(const Uuid&) override { return true; }
    void activate(const Uuid&) override {}
    std::optional<std::string> activeGenerationID() override { return std::nullopt; }
    void setActiveInputDigest(const std::string&) override {}
    std::vector<KnowledgeTagAssignment> activeAssignments() override { return assignments(); }
};

KnowledgeTagAssignment assign(KnowledgeEntityKind kind, std::string id, std::string name, KnowledgeTagType type) {
    return KnowledgeTagAssignment({kind, std::move(id)}, CanonicalTag(name, name, type, 2), {});
}

TEST(KnowledgeTags, MapTypesToKindsAndCountDistinctAlbums) {
    ScriptedStore store;
    store.assignments = [] {
        return std::vector<KnowledgeTagAssignment>{
            assign(KnowledgeEntityKind::album, "a1", "hip hop", KnowledgeTagType::style),
            assign(KnowledgeEntityKind::album, "a1", "Hip-Hop", KnowledgeTagType::genre),
            assign(KnowledgeEntityKind::album, "a2", "rock", KnowledgeTagType::genre),
            assign(KnowledgeEntityKind::album, "a3", "rock", KnowledgeTagType::genre),
            assign(KnowledgeEntityKind::album, "a1", " 1990s\n", KnowledgeTagType::era),
            assign(KnowledgeEntityKind::album, "a2", "J-Pop", KnowledgeTagType::scene),
            assign(KnowledgeEntityKind::album, "a2", "Late Night", KnowledgeTagType::context),
            assign(KnowledgeEntityKind::album, "a3", "whatever", KnowledgeTagType::other),
            assign(KnowledgeEntityKind::artist, "r1", "rock", KnowledgeTagType::genre),
            assign(KnowledgeEntityKind::track, "t1", "Jazz", KnowledgeTagType::genre),
            assign(KnowledgeEntityKind::album, "a4", "-", KnowledgeTagType::genre),
        };
    };
    // Rock counts a2 and a3 but not the artist's assignment, so it has 2 and not 3. The two
    // spellings of Hip-Hop merge into one tag, and a1 counts once for it. A name of just "-" is
    // kept with an empty value, while the type other gives no tag. Ties follow the value by code
    // point, whatever the kind.
    const std::vector<LibraryTag> expected = {
        {LibraryTag::Kind::genre, "Rock", 2, "genre"},
        {LibraryTag::Kind::genre, "", 1, "genre"},
        {LibraryTag::Kind::decade, "1990s", 1, "era"},
        {LibraryTag::Kind::genre, "Hip-Hop", 1, "style"},  // one tag; the first assignment's type
        {LibraryTag::Kind::culture, "J-Pop", 1, "scene"},
        {LibraryTag::Kind::culture, "Late Night", 1, "context"},
    };
    EXPECT_EQ(knowledgebridge::tags(store), expected);
}

TEST(KnowledgeTags, NoActiveGenerationIsNoTagsButOtherFailuresRaise) {
    ScriptedStore store;
    store.assignments = []() -> std::vector<KnowledgeTagAssignment> {
        throw MusicKnowledgeSQLiteError::inactiveGeneration();
    };
    // Having no active generation is the normal state before the first build, so it reads as an
    // empty list.
    EXPECT_TRUE(knowledgebridge::tags(store).empty());
    store.assignments = []() -> std::vector<KnowledgeTagAssignment> {
        throw MusicKnowledgeSQLiteError::sqlite("disk I/O error");
    };
    // A real storage error has to reach the caller, or a broken database would look like a library
    // without tags.
    EXPECT_THROW(knowledgebridge::tags(store), MusicKnowledgeSQLiteError);
}

// The real store with hooks, to inject what it never does by itself.
class HookedStore final : public SQLiteKnowledgeBridgeStore {
public:
    using SQLiteKnowledgeBridgeStore::SQLiteKnowledgeBridgeStore;
    std::function<bool()> validation;
    std::function<void()> afterActivate;

    bool validateGeneration(const Uuid& id) override {
        // The real validation runs even when the hook decides, so just its answer is replaced and
        // not its work on the store.
        const bool valid = SQLiteKnowledgeBridgeStore::validateGeneration(id);
        return validation ? validation() : valid;
    }
    void activate(const Uuid& id) override {
        SQLiteKnowledgeBridgeStore::activate(id);
        // At this moment the generation is active but control has not returned to the refresh,
        // which has yet to record its digest.
        if (afterActivate) afterActivate();
    }
};

class KnowledgeBridgeDatabaseTest : public LibraryDatabaseTest {
protected:
    // The first two albums share a decade and, despite the different spelling, the genre Rock,
    // which produces two tags with a count of 2. The third brings its culture through the title
    // alone.
    std::vector<Album> catalogue = {
        bridgeAlbum("a1", "One", "Band", 1994, {"Rock"}),
        bridgeAlbum("a2", "Two", "Band", 1996, {"rock", "Pop"}),
        bridgeAlbum("a3", "Best of K-Pop", "Idols", 2012, {"Dance"}),
    };
};

TEST_F(KnowledgeBridgeDatabaseTest, EmptyLibraryRebuildsOnceThenOnlyPrunes) {
    LibraryDatabase db(folder_.path());
    EXPECT_TRUE(db.knowledgeTags().empty());  // never built: no tags, no error
    // No digest is recorded yet, so even an empty catalogue is built once. The second call finds
    // the digest of the empty catalogue and returns false.
    EXPECT_TRUE(db.refreshKnowledge("s1"));
    EXPECT_EQ(db.knowledgeStore()->activeInputDigest(), knowledgeInputDigest({}, 2));
    // Clearing the log makes the count below cover the second refresh alone.
    quietLog_.sink().clear();
    EXPECT_FALSE(db.refreshKnowledge("s1"));
    const auto lines = quietLog_.sink().linesContaining("[knowledge] generations=1 pruned=0 pruneMs=");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(db.knowledgeTags().empty());
}

TEST_F(KnowledgeBridgeDatabaseTest, RefreshRebuildsOnlyWhenTheCatalogueChanges) {
    LibraryDatabase db(folder_.path());
    commitCatalog(db, "s1", catalogue, {});
    EXPECT_TRUE(db.refreshKnowledge("s1"));
    // The expected digest is taken from albums read back from the database, so it covers their
    // stored form.
    EXPECT_EQ(db.knowledgeStore()->activeInputDigest(), knowledgeInputDigest(db.albums(std::nullopt, "s1"), 2));
    EXPECT_EQ(quietLog_.sink().linesContaining("[knowledge] generations=1").size(), 1u);

    const auto tags = db.knowledgeTags();
    ASSERT_GE(tags.size(), 2u);
    // Two tags of two albums each, the tie by code point.
    EXPECT_EQ(tags[0], (LibraryTag{LibraryTag::Kind::decade, "1990s", 2, "era"}));
    EXPECT_EQ(tags[1], (LibraryTag{LibraryTag::Kind::genre, "Rock", 2, "genre"}));
    // Checking neighbours is enough to prove the order of the whole list: higher counts first,
    // then values ascending.
    for (std::size_t i = 1; i < tags.size(); ++i) {
        EXPECT_TRUE(tags[i - 1].count > tags[i].count ||
                    (tags[i - 1].count == tags[i].count && tags[i - 1].value <= tags[i].value));
    }
    const auto hasTag = [&](LibraryTag::Kind kind, const std::string& value) {
        return std::any_of(tags.begin(), tags.end(),
                           [&](const LibraryTag& tag) { return tag.kind == kind && tag.value == value; });
    };
    EXPECT_TRUE(hasTag(LibraryTag::Kind::decade, "1990s"));
    EXPECT_TRUE(hasTag(LibraryTag::Kind::culture, "K-Pop"));

    EXPECT_FALSE(db.refreshKnowledge("s1"));
    auto changed = catalogue;
    // Cover art is not part of the digest, so this commit must not lead to a rebuild.
    changed[0].coverArtID = "new-cover";
    commitCatalog(db, "s1", changed, {});
    EXPECT_FALSE(db.refreshKnowledge("s1"));
    // The new cover stays in place, so the genre is the one difference from the previous commit
    // and must be what triggers the rebuild.
    changed[0].genres = {"Jazz"};
    commitCatalog(db, "s1", changed, {});
    EXPECT_TRUE(db.refreshKnowledge("s1"));
    EXPECT_FALSE(db.refreshKnowledge("s1"));
}

TEST_F(KnowledgeBridgeDatabaseTest, GenerationThatDoesNotValidateIsNeverActivated) {
    LibraryDatabase db(folder_.path());
    commitCatalog(db, "s1", catalogue, {});
    ASSERT_TRUE(db.refreshKnowledge("s1"));
    const auto digestBefore = db.knowledgeStore()->activeInputDigest();
    const auto activeBefore = db.knowledgeStore()->activeGenerationID();

    // It works on the same underlying store as the database, so the checks made through db see
    // whatever this refresh leaves behind.
    HookedStore store(db.knowledgeStore());
    store.validation = [] { return false; };
    try {
        // The shortened list has a digest unlike the recorded one. With the full catalogue the
        // refresh would find nothing to do and never reach validation.
        knowledgebridge::refresh(store, {catalogue[0]});
        FAIL() << "expected corruptSnapshot";
    } catch (const LibraryDatabase::DatabaseError& error) {
        // EXPECT_THROW would check just the type, and the kind matters here.
        EXPECT_EQ(error.kind(), LibraryDatabase::DatabaseError::Case::corruptSnapshot);
    }
    EXPECT_EQ(db.knowledgeStore()->activeGenerationID(), activeBefore);
    EXPECT_EQ(db.knowledgeStore()->activeInputDigest(), digestBefore);
}

TEST_F(KnowledgeBridgeDatabaseTest, DigestIsRecordedOnlyOnTheGenerationThisRefreshBuilt) {
    LibraryDatabase db(folder_.path());
    commitCatalog(db, "s1", catalogue, {});
    HookedStore store(db.knowledgeStore());
    // Another writer activates a generation of its own right after ours.
    store.afterActivate = [&db] { db.knowledgeStore()->rebuildFromActiveGeneration(); };
    // The result is still true, because this refresh did build and activate a generation before it
    // was superseded.
    EXPECT_TRUE(knowledgebridge::refresh(store, catalogue));
    // The active generation belongs to the other writer. Marking it with this catalogue's digest
    // would make later refreshes skip a rebuild on the strength of data they did not check.
    EXPECT_EQ(db.knowledgeStore()->activeInputDigest(), std::nullopt);
    EXPECT_EQ(quietLog_.sink().linesContaining("state=digest-skipped reason=generation-superseded").size(), 1u);

    // The unmarked generation is rebuilt by the next refresh.
    EXPECT_TRUE(db.refreshKnowledge("s1"));
    // The rebuild just above recorded its digest, so there is nothing left to do.
    EXPECT_FALSE(db.refreshKnowledge("s1"));
}

TEST_F(KnowledgeBridgeDatabaseTest, OverlappingRefreshesRunOneAtATime) {
    LibraryDatabase db(folder_.path());
    commitCatalog(db, "s1", catalogue, {});
    constexpr int kCallers = 4;
    // The latch holds the threads until all four have arrived, so that their refreshes really
    // compete.
    std::latch start(kCallers);
    // Separate int elements may be written from different threads without a data race, which the
    // packed bits of std::vector<bool> do not allow. A value left at -1 would show a caller that
    // never finished.
    std::vector<int> rebuilt(kCallers, -1);
    {
        // The threads join when this vector is destroyed, so the inner block must end before the
        // results are read.
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&, i] {
                start.arrive_and_wait();
                rebuilt[static_cast<std::size_t>(i)] = db.refreshKnowledge("s1") ? 1 : 0;
            });
        }
    }
    // Whoever runs first builds, and the others then find its digest and return false. Refreshes
    // that overlapped could each see the old state and build several times.
    EXPECT_EQ(std::count(rebuilt.begin(), rebuilt.end(), 1), 1);
    EXPECT_EQ(std::count(rebuilt.begin(), rebuilt.end(), 0), kCallers - 1);
    EXPECT_EQ(db.knowledgeStore()->activeInputDigest(), knowledgeInputDigest(db.albums(std::nullopt, "s1"), 2));
}

TEST_F(KnowledgeBridgeDatabaseTest, ReadFailureRaisesAndBuildsNothing) {
    LibraryDatabase db(folder_.path());
    commitCatalog(db, "s1", catalogue, {});
    ASSERT_TRUE(db.refreshKnowledge("s1"));
    // Taken after a good build, these two values show whether a failed refresh left anything
    // behind.
    const auto generations = db.knowledgeStore()->generationCount();
    const auto digest = db.knowledgeStore()->activeInputDigest();
    {
        // A row whose evaluation fails while the statement steps.
        sqlite::Connection other(db.path());
        // The view takes the table's name and columns, so the query still prepares. The malformed
        // JSON makes json_extract raise an error once the row a2 is evaluated, which means the
        // failure comes in the middle of reading.
        other.execute("ALTER TABLE server_albums RENAME TO server_albums_real;"
                      "CREATE VIEW server_albums AS SELECT server_id, id, title, artist_id, artist_name, year, "
                      "CASE WHEN id='a2' THEN json_extract('{', '$') ELSE genres_json END AS genres_json, "
                      "cover_art_id, song_count, duration, updated_at, offline_manifest_id, source_format_json "
                      "FROM server_albums_real;");
    }
    EXPECT_THROW(db.refreshKnowledge("s1"), LibraryDatabase::DatabaseError);
    {
        sqlite::Connection other(db.path());
        // Here SQLite reads every row without error, but a2 delivers the single byte of an opening
        // brace as its genres. The failure moves to JSON decoding, hence the other exception type
        // below.
        other.execute("DROP VIEW server_albums;"
                      "CREATE VIEW server_albums AS SELECT server_id, id, title, artist_id, artist_name, year, "
                      "CASE WHEN id='a2' THEN X'7B' ELSE genres_json END AS genres_json, "
                      "cover_art_id, song_count, duration, updated_at, offline_manifest_id, source_format_json "
                      "FROM server_albums_real;");
    }
    EXPECT_THROW(db.refreshKnowledge("s1"), json::DecodingError);
    // Neither failure may add a generation or touch the digest, which still describes the last
    // good build.
    EXPECT_EQ(db.knowledgeStore()->generationCount(), generations);
    EXPECT_EQ(db.knowledgeStore()->activeInputDigest(), digest);
}

}  // namespace
}  // namespace nadrel

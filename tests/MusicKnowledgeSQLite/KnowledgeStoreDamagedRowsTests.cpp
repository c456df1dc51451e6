/*
 * Checks what the store does with a database whose rows cannot all be read. One test overwrites a
 * page so that a scan breaks off part-way, and expects reads, rebuilds and materialisation to
 * raise instead of working from half the rows. The other writes rows with unknown kinds, types or
 * identifiers through a second connection, and expects the store to pass over them. The helpers
 * run in a fixed order: fill and close a store, damage the closed file, then open it again.
 */
#include "KnowledgeStoreTestSupport.hpp"

#include <fstream>

namespace nadrel::knowledge::testing {
namespace {

using Case = MusicKnowledgeSQLiteError::Case;
constexpr auto kAlbum = KnowledgeEntityKind::album;

// Scrambles the last leaf page (in tree order) of one table, so a scan of it
// returns the earlier rows and then fails, as a read error part-way would.
void damageLastLeafOf(const std::filesystem::path& path, const char* table) {
    std::int64_t page = 0;
    std::int64_t pageSize = 0;
    {
        // The inner scope closes this connection before the file is overwritten below, so SQLite
        // holds no handle on it during the raw write.
        sqlite::Connection db(path);
        auto size = db.prepare("PRAGMA page_size;");
        ASSERT_TRUE(size.step());
        pageSize = size.int64(0);
        // dbstat lists the pages of each b-tree, and its path column sorts them by position in the
        // tree, so the first row in descending order is the leaf a full scan reaches last.
        auto leaf = db.prepare("SELECT pageno FROM dbstat WHERE name=? AND pagetype='leaf' ORDER BY path DESC LIMIT 1;");
        leaf.bind(1, table);
        ASSERT_TRUE(leaf.step());
        page = leaf.int64(0);
        auto leaves = db.prepare("SELECT COUNT(*) FROM dbstat WHERE name=? AND pagetype='leaf';");
        leaves.bind(1, table);
        ASSERT_TRUE(leaves.step());
        // With a single leaf there would be no earlier rows to return, and the scan would fail at
        // once instead of part-way.
        ASSERT_GT(leaves.int64(0), 1) << "the table must span several pages";
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // SQLite numbers pages from 1: with 4096-byte pages, page 3 starts at byte (3 - 1) * 4096 =
    // 8192.
    file.seekp((page - 1) * pageSize);
    // 0xEE is no valid b-tree page type, so SQLite reports corruption on reaching the page instead
    // of returning odd rows.
    const std::string garbage(static_cast<std::size_t>(pageSize), '\xEE');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// Many facts (and decisions) so both tables span several pages; closing the
// store checkpoints the write-ahead log into the main file.
KnowledgeGeneration fillStore(const std::filesystem::path& path) {
    MusicKnowledgeSQLiteStore store(path);
    std::vector<SourceFact> facts;
    // The 40 padding characters make the rows large enough to fill several pages, while i % 7
    // keeps the genres down to seven.
    for (int i = 0; i < 400; ++i)
        facts.push_back(KnowledgeStoreTest::fact(kAlbum, "album-" + std::to_string(i), "genre",
                                                 "Genre " + std::to_string(i % 7) + std::string(40, 'x')));
    const auto active = KnowledgeStoreTest::buildActive(store, facts);
    // A decision refers to its tag by foreign key, so the tag is taken from an assignment that is
    // already stored.
    const CanonicalTag tag = store.activeAssignments().front().tag;
    // The padded identifiers differ from those of the facts, which gives 400 separate decision
    // rows.
    for (int i = 0; i < 400; ++i)
        store.setUserOverride(KnowledgeOverride::include, {kAlbum, "album-" + std::to_string(i) + std::string(40, 'y')},
                              tag.id);
    return active;
}

TEST_F(KnowledgeStoreTest, ReadsThatFeedWritesRaiseInsteadOfStoppingEarly) {
    for (const char* table : {"knowledge_source_fact", "knowledge_user_override"}) {
        SCOPED_TRACE(table);
        // Clearing the folder also removes any side files SQLite left beside the database, so the
        // second table starts from an undamaged store.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        const auto active = fillStore(path_);
        damageLastLeafOf(path_, table);

        MusicKnowledgeSQLiteStore store(path_);
        // Each direct read touches the damaged table. The rebuild afterwards needs both facts and
        // decisions, so it has to fail in either round.
        if (std::string(table) == "knowledge_source_fact") {
            expectStoreError(Case::sqlite, [&] { store.sourceFacts(active.id); });
        } else {
            expectStoreError(Case::sqlite, [&] { store.userOverrides(); });
        }
        // A rebuild must not activate a generation made from part of the data.
        expectStoreError(Case::sqlite, [&] { store.rebuildFromActiveGeneration(); });
        EXPECT_EQ(store.activeGenerationID(), active.id.toString());

        auto building = store.beginGeneration(1);
        expectStoreError(Case::sqlite, [&] { store.materialize(building); });
        // The failed materialisation must not leave the generation marked as complete, or
        // activation would accept it and replace good data with an empty or partial result.
        expectStoreError(Case::invalidGeneration, [&] { store.activate(building.id); });
        EXPECT_EQ(store.activeGenerationID(), active.id.toString());
    }
}

TEST_F(KnowledgeStoreTest, RowsOfAForeignWriterAreSkipped) {
    MusicKnowledgeSQLiteStore store(path_);
    const auto rockFact = fact(kAlbum, "a", "genre", "Rock");
    const auto active = buildActive(store, {rockFact});
    const std::string generation = active.id.toString();
    const CanonicalTag rock("rock", "Rock", KnowledgeTagType::genre, 1);
    {
        sqlite::Connection db(path_);
        // The setting belongs to this connection alone. It lets the rows below name facts and tags
        // that do not exist.
        db.execute("PRAGMA foreign_keys=OFF;");
        auto insertFact = db.prepare(
            "INSERT INTO knowledge_source_fact(id,generation_id,entity_kind,entity_id,source,field,raw_value,fetched_at) "
            "VALUES(?,?,?,?,'x','genre','Jazz',0);");
        // Each row has one fault, an unreadable id or an unknown kind, so neither check can hide a
        // gap in the other.
        for (const auto& [id, kind] : std::vector<std::pair<std::string, std::string>>{
                 {"not-a-uuid", "album"}, {Uuid::random().toString(), "planet"}}) {
            // SQLite accepts new bindings only on a statement that has been reset after its last
            // run.
            insertFact.reset();
            insertFact.bindAll(id, generation, kind, "b");
            insertFact.run();
        }
        auto insertTag = db.prepare(
            "INSERT INTO knowledge_canonical_tag(id,canonical_key,canonical_name,type,taxonomy_version) "
            "VALUES(?,'odd','Odd','colour',1);");
        const std::string oddTag = Uuid::random().toString();
        insertTag.bindAll(oddTag);
        insertTag.run();
        auto insertRow = db.prepare(
            "INSERT INTO knowledge_entity_tag(id,generation_id,entity_kind,entity_id,tag_id) VALUES(?,?,?,?,?);");
        // The entity is readable here and only its tag is odd: the assignments leave the row out,
        // yet the entity listing further down still names "odd-tag".
        insertRow.bindAll(Uuid::random().toString(), generation, "album", "odd-tag", oddTag);
        insertRow.run();
        insertRow.reset();
        insertRow.bindAll(Uuid::random().toString(), generation, "planet", "mars", rock.id.toString());
        insertRow.run();
        auto insertEvidence = db.prepare(
            "INSERT INTO knowledge_entity_tag_evidence(entity_tag_id,source_fact_id) VALUES(?,'garbage');");
        // Recomputing the row's derived id attaches the bad evidence to the real Rock assignment,
        // which must survive with its one readable fact.
        insertEvidence.bindAll(storesupport::entityTagRowID(active.id, {kAlbum, "a"}, rock.id).toString());
        insertEvidence.run();
        auto insertOverride = db.prepare(
            "INSERT INTO knowledge_user_override(entity_kind,entity_id,tag_id,decision,updated_at) VALUES(?,?,?,?,0);");
        insertOverride.bindAll("album", "a", rock.id.toString(), "perhaps");
        insertOverride.run();
    }

    EXPECT_EQ(store.sourceFacts(active.id), (std::vector<SourceFact>{rockFact}));
    EXPECT_TRUE(store.userOverrides().empty());
    const auto assignments = store.activeAssignments();
    ASSERT_EQ(assignments.size(), 1u);
    EXPECT_EQ(assignments[0].evidenceFactIDs, (std::vector<Uuid>{rockFact.id}));
    EXPECT_EQ(store.entities({}, std::nullopt),
              (std::vector<KnowledgeEntityRef>{{kAlbum, "a"}, {kAlbum, "odd-tag"}}));
    store.rebuildFromActiveGeneration();
    EXPECT_EQ(store.activeAssignments().size(), 1u);

    // An active-generation row that does not name an identifier.
    {
        sqlite::Connection db(path_);
        db.execute("PRAGMA foreign_keys=OFF;");
        db.execute("UPDATE knowledge_active_generation SET generation_id='garbage';");
    }
    // A rebuild has to know which generation to copy from, so it raises, while the plain read
    // below gives an empty list.
    expectStoreError(Case::sqlite, [&] { store.rebuildFromActiveGeneration(); });
    EXPECT_TRUE(store.activeAssignments().empty());
}

}  // namespace
}  // namespace nadrel::knowledge::testing

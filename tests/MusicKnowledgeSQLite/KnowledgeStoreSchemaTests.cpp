/*
 * Covers opening a store: creating the layout, migrating an older one, and telling a damaged file
 * from one that merely cannot be used. A damaged file is renamed and replaced by an empty store,
 * while a missing folder, clashing tables or missing write permission raise an error and leave the
 * file where it is. The last tests check the table constraints and the redaction of log lines. The
 * layout is inspected through separate connections, so the checks see what is stored in the file.
 */
#include "KnowledgeStoreTestSupport.hpp"

#include "MusicKnowledgeSQLite/KnowledgeStoreSupport.hpp"
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLite.hpp"
#include "Platform/Log/LogSink.hpp"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nadrel::knowledge::testing {
namespace {

using Case = MusicKnowledgeSQLiteError::Case;

std::vector<std::string> namesOf(const std::filesystem::path& path, const char* type) {
    sqlite::Connection db(path);
    // Names starting with sqlite_ belong to SQLite, such as the indexes it makes for primary keys.
    // Sorting gives the callers a fixed order to compare with.
    auto statement = db.prepare(
        "SELECT name FROM sqlite_master WHERE type=? AND name NOT LIKE 'sqlite_%' ORDER BY name;");
    statement.bind(1, type);
    std::vector<std::string> names;
    while (statement.step()) names.push_back(statement.text(0));
    return names;
}

/// In a child process (a death test): becomes the user "nobody", opens the
/// store at `path` and exits 0 when the opening was refused with the store's
/// error, saying what happened on stderr.
[[noreturn]] void openAsNobody(const std::filesystem::path& path) {
    constexpr uid_t kNobody = 65534;
    // The order matters: groups can be changed only with root's rights, which setuid gives up, so
    // it comes last.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        std::fprintf(stderr, "cannot become the user nobody: %s\n", std::strerror(errno));
        // _Exit ends the child without running exit handlers or static destructors copied from the
        // test process. The separate codes tell a failed setup (3), a store that opened (1) and a
        // foreign exception (2) from the expected refusal (0).
        std::_Exit(3);
    }
    try {
        MusicKnowledgeSQLiteStore store(path);
        std::fprintf(stderr, "opened for writing\n");
        std::_Exit(1);
    } catch (const MusicKnowledgeSQLiteError& error) {
        std::fprintf(stderr, "refused: %s\n", error.what());
        std::_Exit(0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "unexpected error: %s\n", error.what());
        std::_Exit(2);
    }
}

TEST_F(KnowledgeStoreTest, NewFileHasTheFullLayout) {
    {
        MusicKnowledgeSQLiteStore store(path_);
        EXPECT_EQ(store.generationCount(), 0);
        EXPECT_FALSE(store.activeGenerationID());
    }
    {
        // A second construction changes nothing.
        MusicKnowledgeSQLiteStore again(path_);
    }
    EXPECT_EQ(namesOf(path_, "table"),
              (std::vector<std::string>{"knowledge_active_generation", "knowledge_canonical_tag", "knowledge_entity_tag",
                                        "knowledge_entity_tag_evidence", "knowledge_generation",
                                        "knowledge_schema_migration", "knowledge_source_fact",
                                        "knowledge_user_override"}));
    EXPECT_EQ(namesOf(path_, "index"), (std::vector<std::string>{"idx_knowledge_entity_tag_generation",
                                                                 "idx_knowledge_evidence_source_fact"}));
    // A new file records just the current version, whereas a migrated one keeps its older entry as
    // well and has two.
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_schema_migration WHERE version=2;"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_schema_migration;"), 1);
    sqlite::Connection db(path_);
    // Write-ahead logging is a lasting property of the file, so a connection other than the
    // store's sees it too.
    auto mode = db.prepare("PRAGMA journal_mode;");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
    auto autoVacuum = db.prepare("PRAGMA auto_vacuum;");
    ASSERT_TRUE(autoVacuum.step());
    EXPECT_EQ(autoVacuum.int64(0), 1) << "full: deleted generations give their pages back";
    EXPECT_EQ(MusicKnowledgeSQLite::schemaVersion, 2);
    EXPECT_NE(MusicKnowledgeSQLite::tableNames.find("knowledge_user_override"), std::string_view::npos);
}

TEST_F(KnowledgeStoreTest, OldLayoutMigratesInPlace) {
    struct Row {
        const char* name;
        // These statements become further arguments of the sqlite3 program, which runs them after
        // the script has been read.
        std::vector<std::string> extraSql;
        // Old facts carry no generation. With an active one they are assigned to it; without one
        // they are left belonging to none.
        bool factsJoinActive;
    };
    const std::vector<Row> rows = {
        {"with an active generation", {}, true},
        {"without an active generation", {"DELETE FROM knowledge_active_generation;"}, false},
    };
    const std::string script = std::string(NADREL_TEST_DATA_DIR) + "/knowledge/legacy-layout.sql";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each case loads the old layout into a new file, since the store opened in the round
        // before has already migrated its own.
        std::filesystem::remove(path_);
        std::vector<std::string> arguments = {"sqlite3", path_.string(), ".read " + script};
        arguments.insert(arguments.end(), row.extraSql.begin(), row.extraSql.end());
        ASSERT_EQ(runProgram(arguments), 0);

        MusicKnowledgeSQLiteStore store(path_);
        EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_table_info('knowledge_source_fact') WHERE name='generation_id';"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_table_info('knowledge_generation') WHERE name='input_digest';"), 1);
        // The added digest column stays null for the generation that was there before.
        EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_generation WHERE input_digest IS NULL;"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_schema_migration;"), 2);
        const auto generation = *Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
        const auto facts = store.sourceFacts(generation);
        if (row.factsJoinActive) {
            ASSERT_EQ(facts.size(), 2u);
            EXPECT_EQ(facts[0].rawValue, "Rock");
            EXPECT_FALSE(facts[0].weight);
            EXPECT_EQ(facts[1].weight, 0.5);
            // Migration keeps the stored assignment as it is. The included Rock for the artist and
            // the decade from the year appear only after the rebuild below, which raises the count
            // from 1 to 3.
            EXPECT_EQ(store.activeAssignments().size(), 1u);
            EXPECT_EQ(store.userOverrides().size(), 1u);
            // The migrated file carries on: a rebuild derives, activates and prunes.
            store.rebuildFromActiveGeneration();
            EXPECT_EQ(store.generationCount(), 1);
            const auto assignments = store.activeAssignments();
            ASSERT_EQ(assignments.size(), 3u);  // album: Rock, 1990s; artist: the included Rock
        } else {
            EXPECT_TRUE(facts.empty());
            // Both facts survive with a null generation, so migrating loses no data even when
            // there is nothing to attach them to.
            EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_source_fact WHERE generation_id IS NULL;"), 2);
            // Pruning with nothing active keeps the newest generation and
            // never touches facts that belong to none.
            EXPECT_EQ(store.pruneGenerations(), 0);
            EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_source_fact;"), 2);
        }
    }
}

TEST_F(KnowledgeStoreTest, DamagedFileIsSetAsideAndAFreshStoreCreated) {
    struct Row {
        const char* name;
        // Chooses between a file that is no database at all and one whose header still looks
        // valid, so that damage is found only when the schema is read.
        bool keepHeader;
    };
    for (const Row row : {Row{"not a database", false}, Row{"damaged schema page", true}}) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::string original;
        if (row.keepHeader) {
            {
                // The scope closes the store, so its content is in the main file before the bytes
                // are read and scrambled.
                MusicKnowledgeSQLiteStore store(path_);
                buildActive(store, {fact(KnowledgeEntityKind::album, "a", "genre", "Rock")});
            }
            original = readBytes(path_);
            ASSERT_GT(original.size(), 4096u);
            // Keep the 100-byte file header, scramble the schema page behind it.
            for (std::size_t i = 100; i < 4096; ++i) original[i] = static_cast<char>(0xA5 ^ (i & 0xff));
        } else {
            original = "This is a playlist, not a database.\n" + std::string(5000, 'x');
        }
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << original;

        log::ScopedCapture capture;
        MusicKnowledgeSQLiteStore store(path_);
        // No generations: the store is a new one and carries nothing over from the damaged file.
        EXPECT_EQ(store.generationCount(), 0);
        // Building and activating shows that the replacement is fully usable and not just open.
        buildActive(store, {fact(KnowledgeEntityKind::album, "a", "genre", "Jazz")});

        std::vector<std::filesystem::path> aside;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            if (entry.path().filename().string().starts_with("knowledge.corrupt.")) aside.push_back(entry.path());
        // SQLite itself discards a write-ahead log it cannot use while it
        // reads the damaged file, so only the main file is left to set aside.
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(aside[0].filename().string().ends_with(".sqlite"));
        // The prefix has 18 characters and ".sqlite" 7, so with the 36 between them the whole name
        // is 61 long.
        EXPECT_EQ(aside[0].filename().string().size(), std::string("knowledge.corrupt.").size() + 36 + 7);
        // The file set aside must match byte for byte, so whatever can still be recovered from it
        // is kept.
        EXPECT_EQ(readBytes(aside[0]), original);
        ASSERT_EQ(capture.sink().linesContaining("[knowledge] state=set-aside").size(), 1u);
    }
}

TEST_F(KnowledgeStoreTest, OtherConstructionFailuresAreReported) {
    // SQLite creates a missing file but not a missing folder, so the opening itself fails.
    const auto missing = folder_ / "no-such-folder" / "knowledge.sqlite";
    try {
        MusicKnowledgeSQLiteStore store(missing);
        ADD_FAILURE() << "opened";
    } catch (const MusicKnowledgeSQLiteError& error) {
        EXPECT_EQ(error, MusicKnowledgeSQLiteError::openFailed(missing.string()));
    }

    // A readable database whose tables clash is not damaged: construction
    // fails with SQLite's message and the file stays where it is.
    ASSERT_EQ(runProgram({"sqlite3", path_.string(), "CREATE TABLE knowledge_entity_tag(x);"}), 0);
    try {
        MusicKnowledgeSQLiteStore store(path_);
        ADD_FAILURE() << "opened";
    } catch (const MusicKnowledgeSQLiteError& error) {
        // The clashing table has the single column x, so a statement that names generation_id
        // cannot be prepared against it.
        EXPECT_EQ(error, MusicKnowledgeSQLiteError::sqlite("no such column: generation_id"));
    }
    // The table still has its own column, so the failed construction neither replaced nor altered
    // it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_table_info('knowledge_entity_tag') WHERE name='x';"), 1);
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        EXPECT_FALSE(entry.path().filename().string().starts_with("knowledge.corrupt."));

    // A store that may be read but not written (nor its folder) is refused
    // and stays where it is.
    std::filesystem::remove(path_);
    { MusicKnowledgeSQLiteStore store(path_); }
    using std::filesystem::perms;
    const auto readable = perms::owner_read | perms::group_read | perms::others_read;
    const auto traversable = perms::owner_exec | perms::group_exec | perms::others_exec;
    // The folder loses its write permission too, because SQLite creates its log and shared-memory
    // files beside the database and renaming a file needs a writable folder.
    std::filesystem::permissions(folder_, readable | traversable);
    std::filesystem::permissions(path_, readable);
    if (::geteuid() == 0) {
        // Root ignores permission bits (CI runs as root): the opening runs in
        // a child that has given up root for the unprivileged user "nobody".
        EXPECT_EXIT(openAsNobody(path_), ::testing::ExitedWithCode(0), "refused");
    } else {
        EXPECT_THROW(MusicKnowledgeSQLiteStore store(path_), MusicKnowledgeSQLiteError);
    }
    // Gives the owner full rights again, as files in a folder without write permission cannot be
    // deleted.
    std::filesystem::permissions(folder_, perms::owner_all);
    EXPECT_TRUE(std::filesystem::exists(path_));
}

TEST_F(KnowledgeStoreTest, ConstraintsHold) {
    MusicKnowledgeSQLiteStore store(path_);
    auto generation = store.beginGeneration(1);
    store.upsertSourceFacts({fact(KnowledgeEntityKind::album, "a", "genre", "Rock")}, generation.id);
    // Evidence for a fact that does not exist, and an override for an
    // unknown tag, are refused by foreign keys.
    const auto rowID = Uuid::random();
    // The generation is building, so the state check passes and the refusal comes from the
    // references.
    expectStoreError(Case::sqlite, [&] { store.addExternalEvidence(rowID, {Uuid::random()}, generation.id); });
    expectStoreError(Case::sqlite, [&] {
        store.setUserOverride(KnowledgeOverride::exclude, {KnowledgeEntityKind::album, "a"}, Uuid::random());
    });
    sqlite::Connection db(path_);
    // The table is meant to hold a single row. A second key must be refused, or two generations
    // could be named as active at once.
    EXPECT_THROW(db.execute("INSERT INTO knowledge_active_generation(singleton,generation_id) VALUES(2,'x');"),
                 sqlite::SqliteError);
}

TEST(KnowledgeStoreLog, LinesAreRedactedLikeEveryOtherLine) {
    log::ScopedCapture capture;
    // Needs no database, so it is a plain test without the store fixture.
    storesupport::log("state=quarantined path=/srv/music?token=abc123&u=ann");
    // The values of the query parameters are replaced while their names and the path stay
    // readable. The store's logger adds the "[knowledge]" prefix itself.
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"[knowledge] state=quarantined path=/srv/music?token=<redacted>&u=<redacted>"});
    EXPECT_EQ(capture.sink().entries().front().level, log::LogLevel::standard);
}

}  // namespace
}  // namespace nadrel::knowledge::testing

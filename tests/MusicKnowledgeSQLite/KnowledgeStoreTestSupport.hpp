/*
 * Gives each test a database path in a folder of its own, plus helpers to build data through the
 * store and look at the result from outside it. A test opens a store on `path_`, fills it with
 * `fact` and `buildActive`, then reads the file with `dumpTables` or `count`. These two open their
 * own SQLite connection on each call, so they see what was committed to the file and not what a
 * store holds in memory.
 */
#pragma once

#include "MusicKnowledgeCore/KnowledgeMaterializer.hpp"
#include "MusicKnowledgeSQLite/KnowledgeStoreSupport.hpp"
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteStore.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Sqlite/SqliteConnection.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// POSIX leaves the declaration of `environ` to the program. Handing it to `posix_spawnp` gives the
// child this process's environment.
extern char** environ;

namespace nadrel::knowledge::testing {

/// A fresh folder under the system's temporary folder, removed afterwards.
class KnowledgeStoreTest : public ::testing::Test {
public:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("nadrel-knowledge-" + Uuid::random().toString());
        std::filesystem::create_directories(folder_);
        // Only the name is fixed here; the file appears when a test opens or creates it.
        path_ = folder_ / "knowledge.sqlite";
    }
    void TearDown() override {
        // The overload with an error code keeps a failed removal from throwing out of the
        // teardown.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    /// Runs a program by argument vector (no shell) and returns its exit status.
    static int runProgram(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        // The pointers refer to the strings in `arguments`, which outlive the call. The cast is
        // needed because the C interface takes `char*`, though it does not change the text.
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        // Looks the program up in PATH. A failed start, a failed wait and a child ended by a
        // signal give -1, which no normal exit status can equal.
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    /// Every row of every table, as text, in a fixed order: equal dumps mean
    /// equal content.
    std::vector<std::string> dumpTables() const {
        sqlite::Connection db(path_);
        std::vector<std::string> rows;
        // The literal in front is column 1, so `ORDER BY 2` sorts by the table's own first column.
        static const char* const kSelects[] = {
            "SELECT 'migration', * FROM knowledge_schema_migration ORDER BY 2;",
            "SELECT 'generation', * FROM knowledge_generation ORDER BY 2;",
            "SELECT 'active', * FROM knowledge_active_generation ORDER BY 2;",
            "SELECT 'fact', * FROM knowledge_source_fact ORDER BY 2;",
            "SELECT 'tag', * FROM knowledge_canonical_tag ORDER BY 2;",
            "SELECT 'entity-tag', * FROM knowledge_entity_tag ORDER BY 2;",
            "SELECT 'evidence', * FROM knowledge_entity_tag_evidence ORDER BY 2, 3;",
            "SELECT 'override', * FROM knowledge_user_override ORDER BY 2, 3, 4;",
        };
        for (const char* sql : kSelects) {
            auto select = db.prepare(sql);
            while (select.step()) {
                std::string row;
                for (int column = 0; column < select.columnCount(); ++column)
                    row += (select.isNull(column) ? std::string("NULL") : select.text(column)) + "|";
                rows.push_back(row);
            }
        }
        return rows;
    }

    std::int64_t count(const std::string& sql) const {
        sqlite::Connection db(path_);
        auto statement = db.prepare(sql);
        return statement.step() ? statement.int64(0) : -1;
    }

    // A file that cannot be opened reads as an empty string.
    static std::string readBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Each call draws a new random identifier, so equal arguments still give distinct facts.
    static SourceFact fact(KnowledgeEntityKind kind, std::string entity, std::string field, std::string value,
                           std::optional<double> weight = std::nullopt) {
        return SourceFact{Uuid::random(), {kind, std::move(entity)}, "library", std::move(field), std::move(value), weight};
    }

    /// Begins, fills, materialises, validates and activates one generation.
    static KnowledgeGeneration buildActive(MusicKnowledgeSQLiteStore& store, const std::vector<SourceFact>& facts,
                                           std::int64_t taxonomyVersion = 1) {
        auto generation = store.beginGeneration(taxonomyVersion);
        store.upsertSourceFacts(facts, generation.id);
        store.materialize(generation);
        EXPECT_TRUE(store.validateGeneration(generation.id));
        store.activate(generation.id);
        // The copy was taken when the generation began, so its state is brought up to date by
        // hand.
        generation.state = KnowledgeGenerationState::active;
        return generation;
    }

    std::filesystem::path folder_;
    std::filesystem::path path_;
};

/// Expects `body` to throw MusicKnowledgeSQLiteError of the case.
template <typename Body>
void expectStoreError(MusicKnowledgeSQLiteError::Case expected, Body&& body) {
    // An exception of another type is not caught here and fails the test through GoogleTest.
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const MusicKnowledgeSQLiteError& error) {
        EXPECT_EQ(error.errorCase(), expected) << error.description();
    }
}

}  // namespace nadrel::knowledge::testing

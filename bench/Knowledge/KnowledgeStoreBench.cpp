// A full knowledge generation for a library of 10,000 albums (40,000 facts):
// begin, upsert, materialise, validate and activate with its pruning, beside
// two floors run by the sqlite3 program: replaying the rows such a generation
// writes from an SQL dump into a new file with the same pragmas (the floor for
// writing that much data), and the same rows written into a copy of the
// steady-state file (two generations kept) with the store's pragmas, followed
// by the activation and the set-based deletion of the oldest generation, all
// in one transaction (the floor for what a generation does to a used file).

#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteStore.hpp"
#include "bench/Common/SqliteShellReference.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace nadrel::knowledge {
namespace {

constexpr int kAlbums = 10'000;

std::vector<SourceFact> libraryFacts() {
    static const std::array<const char*, 12> kGenres = {"Rock, Pop", "Jazz", "hip hop", "Electronic; Ambient",
                                                        "Classical", "Folk", "Post-Rock", "R&B", "Bossa Nova",
                                                        "Metal", "Soul, Funk", "Reggae"};
    static const std::array<const char*, 8> kStyles = {"Shoegaze", "Cool Jazz", "Trip_Hop", "Baroque",
                                                       "Singer-Songwriter", "Dub", "Krautrock", "Lo-Fi"};
    static const std::array<const char*, 5> kMoods = {"calm", "dark", "uplifting", "melancholic", "energetic"};
    std::vector<SourceFact> facts;
    facts.reserve(kAlbums * 4);
    for (int i = 0; i < kAlbums; ++i) {
        const KnowledgeEntityRef album{KnowledgeEntityKind::album, "al-" + std::to_string(i)};
        facts.push_back({Uuid::random(), album, "library", "genre", kGenres[static_cast<std::size_t>(i) % kGenres.size()], {}});
        facts.push_back({Uuid::random(), album, "library", "style", kStyles[static_cast<std::size_t>(i * 7) % kStyles.size()], {}});
        facts.push_back({Uuid::random(), album, "library", "year", std::to_string(1950 + i % 75), {}});
        facts.push_back({Uuid::random(), album, "library", "mood", kMoods[static_cast<std::size_t>(i * 3) % kMoods.size()], 0.5});
    }
    return facts;
}

// Milliseconds of each step of the last generation: the upsert, the
// materialisation (with its read-back), and the activation with its pruning.
struct Phases {
    double upsertMs = 0;
    double materializeMs = 0;
    double activateMs = 0;
};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

Phases fullGeneration(MusicKnowledgeSQLiteStore& store, const std::vector<SourceFact>& facts) {
    Phases phases;
    const auto generation = store.beginGeneration(1);
    auto start = std::chrono::steady_clock::now();
    store.upsertSourceFacts(facts, generation.id);
    phases.upsertMs = millisecondsSince(start);
    start = std::chrono::steady_clock::now();
    store.materialize(generation);
    phases.materializeMs = millisecondsSince(start);
    if (!store.validateGeneration(generation.id)) throw std::runtime_error("validation failed");
    start = std::chrono::steady_clock::now();
    store.activate(generation.id);
    phases.activateMs = millisecondsSince(start);
    return phases;
}

int runProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The pragmas echo their values; keep them out of the report.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One scratch folder per run, removed when the program ends.
struct BenchFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("nadrel-knowledge-bench-" + Uuid::random().toString());
    BenchFolder() { std::filesystem::create_directories(path); }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::filesystem::path benchFolder() {
    static const BenchFolder folder;
    return folder.path;
}

void removeDatabase(const std::filesystem::path& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

void BM_StoreFullGeneration(benchmark::State& state) {
    const auto path = benchFolder() / "knowledge.sqlite";
    removeDatabase(path);
    MusicKnowledgeSQLiteStore store(path);
    // Steady state: two generations exist, so activation prunes one.
    fullGeneration(store, libraryFacts());
    fullGeneration(store, libraryFacts());
    Phases phases;
    for (auto _ : state) {
        state.PauseTiming();
        const auto facts = libraryFacts();
        state.ResumeTiming();
        phases = fullGeneration(store, facts);
    }
    state.counters["facts"] = kAlbums * 4;
    state.counters["upsertMs"] = phases.upsertMs;
    state.counters["materializeMs"] = phases.materializeMs;
    state.counters["activateAndPruneMs"] = phases.activateMs;
}

void BM_SqliteCliReplay(benchmark::State& state) {
    // The dump of a file holding exactly one generation: its facts, tags,
    // entity-tag rows and evidence, as the program's own INSERT statements.
    const auto source = benchFolder() / "one-generation.sqlite";
    const auto dump = benchFolder() / "one-generation.sql";
    removeDatabase(source);
    {
        MusicKnowledgeSQLiteStore store(source);
        fullGeneration(store, libraryFacts());
    }
    const std::string dumpCommand = ".output " + dump.string();
    if (runProgram({"sqlite3", source.string(), dumpCommand, ".dump"}) != 0) {
        state.SkipWithError("sqlite3 .dump failed");
        return;
    }
    const auto target = benchFolder() / "replay.sqlite";
    for (auto _ : state) {
        state.PauseTiming();
        removeDatabase(target);
        state.ResumeTiming();
        const int status = runProgram({"sqlite3", "-cmd", "PRAGMA journal_mode=WAL;", "-cmd", "PRAGMA synchronous=NORMAL;",
                                       "-cmd", "PRAGMA busy_timeout=5000;", target.string(), ".read " + dump.string()});
        if (status != 0) {
            state.SkipWithError("sqlite3 replay failed");
            return;
        }
    }
    state.counters["dump_bytes"] = static_cast<double>(std::filesystem::file_size(dump));
}

// The rows of `table` in `file` whose generation is `generation` (or all of
// them), as INSERT statements of the sqlite3 program.
std::string insertStatements(const std::filesystem::path& file, const std::string& table, const std::string& where) {
    const auto output = benchFolder() / "rows.sql";
    if (runProgram({"sqlite3", file.string(), ".mode insert " + table, ".output " + output.string(),
                    "SELECT * FROM " + table + where + ";"}) != 0)
        throw std::runtime_error("sqlite3 could not list " + table);
    std::ifstream in(output);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void BM_SqliteCliSteadyStateGeneration(benchmark::State& state) {
    // The steady-state file: two generations, the newer active.
    const auto steady = benchFolder() / "steady.sqlite";
    removeDatabase(steady);
    std::string oldest;
    {
        MusicKnowledgeSQLiteStore store(steady);
        const auto first = store.beginGeneration(1);
        store.upsertSourceFacts(libraryFacts(), first.id);
        store.materialize(first);
        store.activate(first.id);
        fullGeneration(store, libraryFacts());
        oldest = first.id.toString();
    }
    // The rows a third generation writes, taken from a file that holds one.
    const auto source = benchFolder() / "one-generation-rows.sqlite";
    removeDatabase(source);
    std::string generation;
    {
        MusicKnowledgeSQLiteStore store(source);
        fullGeneration(store, libraryFacts());
        generation = *store.activeGenerationID();
    }
    std::string script = "BEGIN IMMEDIATE;\n";
    script += replaceAll(insertStatements(source, "knowledge_generation", ""), "'active'", "'complete'");
    script += insertStatements(source, "knowledge_source_fact", "");
    script += replaceAll(insertStatements(source, "knowledge_canonical_tag", ""), "INSERT INTO", "INSERT OR IGNORE INTO");
    script += insertStatements(source, "knowledge_entity_tag", "");
    script += insertStatements(source, "knowledge_entity_tag_evidence", "");
    script +=
        "UPDATE knowledge_generation SET state='complete' WHERE state='active';\n"
        "UPDATE knowledge_generation SET state='active' WHERE id='" + generation + "';\n"
        "INSERT INTO knowledge_active_generation(singleton,generation_id) VALUES(1,'" + generation +
        "') ON CONFLICT(singleton) DO UPDATE SET generation_id=excluded.generation_id;\n"
        "DELETE FROM knowledge_entity_tag_evidence WHERE entity_tag_id IN (SELECT id FROM knowledge_entity_tag WHERE "
        "generation_id='" + oldest + "') OR source_fact_id IN (SELECT id FROM knowledge_source_fact WHERE "
        "generation_id='" + oldest + "');\n"
        "DELETE FROM knowledge_entity_tag WHERE generation_id='" + oldest + "';\n"
        "DELETE FROM knowledge_source_fact WHERE generation_id='" + oldest + "';\n"
        "DELETE FROM knowledge_generation WHERE id='" + oldest + "';\n"
        "DELETE FROM knowledge_canonical_tag WHERE id NOT IN (SELECT tag_id FROM knowledge_entity_tag) AND id NOT IN "
        "(SELECT tag_id FROM knowledge_user_override);\n"
        "COMMIT;\n";
    const std::string pragmas =
        "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\nPRAGMA busy_timeout=5000;\nPRAGMA "
        "foreign_keys=ON;\nPRAGMA cache_size=-65536;\n";
    for (auto _ : state) state.SetIterationTime(bench::runShell(steady, script, pragmas));
    state.counters["script_bytes"] = static_cast<double>(script.size());
}

BENCHMARK(BM_StoreFullGeneration)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SqliteCliReplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SqliteCliSteadyStateGeneration)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
}  // namespace nadrel::knowledge

BENCHMARK_MAIN();

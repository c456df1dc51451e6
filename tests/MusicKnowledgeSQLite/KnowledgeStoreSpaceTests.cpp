#include "KnowledgeStoreTestSupport.hpp"

#include "Platform/Log/LogSink.hpp"
#include "tests/Support/FileSizeLimit.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace nadrel::knowledge::testing {
namespace {

constexpr auto kAlbum = KnowledgeEntityKind::album;

std::uintmax_t sizeOrZero(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

std::filesystem::path walOf(const std::filesystem::path& file) { return file.native() + "-wal"; }

/// A title and a genre fact for each of `albums` albums, titles `titleBytes` long.
std::vector<SourceFact> catalogueFacts(int albums, std::size_t titleBytes) {
    std::vector<SourceFact> facts;
    for (int index = 0; index < albums; ++index) {
        const std::string album = "al-" + std::to_string(index);
        facts.push_back(KnowledgeStoreTest::fact(kAlbum, album, "title", album + std::string(titleBytes, 'n')));
        facts.push_back(KnowledgeStoreTest::fact(kAlbum, album, "genre", index % 2 ? "Rock" : "Jazz"));
    }
    return facts;
}

class KnowledgeStoreSpaceTest : public KnowledgeStoreTest {
protected:
    /// A file of the first layout, made before auto-vacuum.
    void makeOlderFile() {
        ASSERT_EQ(runProgram({"sqlite3", path_.string(),
                              ".read " + std::string(NADREL_TEST_DATA_DIR) + "/knowledge/legacy-layout.sql"}),
                  0);
        ASSERT_EQ(count("PRAGMA auto_vacuum;"), 0);
    }

    std::string quickCheck() const {
        sqlite::Connection db(path_);
        auto statement = db.prepare("PRAGMA quick_check;");
        return statement.step() ? statement.text(0) : "<no row>";
    }
};

// A library of long names replaced by a small one: the store ends near the
// small library's size, in a new file through auto-vacuum, in an older one
// through one rebuild, with the WAL truncated.
TEST_F(KnowledgeStoreSpaceTest, AReplacedLargeGenerationGivesItsSpaceBack) {
    const auto small = catalogueFacts(3, 20);
    std::uintmax_t smallSize = 0;
    {
        const auto reference = folder_ / "reference.sqlite";
        MusicKnowledgeSQLiteStore store(reference);
        buildActive(store, small);
        store.reclaimSpace();
        smallSize = sizeOrZero(reference);
    }
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "a file made before auto-vacuum" : "a new file");
        std::filesystem::remove(path_);
        if (older) makeOlderFile();
        log::ScopedCapture capture;
        MusicKnowledgeSQLiteStore store(path_);
        buildActive(store, catalogueFacts(1'000, 4'000));
        store.reclaimSpace();
        ASSERT_GT(sizeOrZero(path_), 4'000'000u);

        buildActive(store, small);
        store.reclaimSpace();
        EXPECT_EQ(store.generationCount(), 1);
        EXPECT_LE(sizeOrZero(path_), 2 * smallSize);
        EXPECT_EQ(sizeOrZero(walOf(path_)), 0u) << "the WAL is truncated";
        EXPECT_EQ(count("PRAGMA auto_vacuum;"), 1);
        EXPECT_EQ(quickCheck(), "ok");
        EXPECT_EQ(store.activeAssignments().size(), older ? 4u : 3u) << "with the older file's decision";
        EXPECT_EQ(store.userOverrides().size(), older ? 1u : 0u) << "the older file's decision stays";

        store.reclaimSpace();
        EXPECT_EQ(capture.sink().linesContaining("[knowledge] state=vacuum ").size(), older ? 1u : 0u) << "once";
    }
}

// The rebuild of an older file, killed half-way or failed on a full disk,
// leaves everything as it was. A failure still truncates the WAL, and the
// rebuild is not tried again while nothing changed.
TEST_F(KnowledgeStoreSpaceTest, AnOlderFileLosesNothingWhenItsRebuildIsKilledOrFails) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "failed");
        std::filesystem::remove(path_);
        makeOlderFile();
        {
            MusicKnowledgeSQLiteStore store(path_);
            buildActive(store, catalogueFacts(400, 4'000));
            buildActive(store, catalogueFacts(200, 500));
            store.setActiveInputDigest("digest-of-the-small-library");
            // Closing the only connection copies the WAL into the file.
        }
        ASSERT_GT(count("PRAGMA freelist_count;") * 4, count("PRAGMA page_count;")) << "a rebuild is due";
        const auto before = dumpTables();
        // No file may grow past a tenth of what the rebuild writes.
        const auto limit = static_cast<std::uint64_t>(count("PRAGMA page_count;") - count("PRAGMA freelist_count;")) *
                           static_cast<std::uint64_t>(count("PRAGMA page_size;")) / 10;

        log::ScopedCapture capture;
        if (killed) {
            const pid_t child = ::fork();
            ASSERT_NE(child, -1);
            if (child == 0) {
                // The kernel ends a process that writes past the limit.
                std::signal(SIGXFSZ, SIG_DFL);
                const rlimit cap{static_cast<rlim_t>(limit), RLIM_INFINITY};
                MusicKnowledgeSQLiteStore store(path_);
                ::setrlimit(RLIMIT_FSIZE, &cap);
                store.reclaimSpace();
                std::_Exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the rebuild was not killed";
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        }
        // The disk's free space as the store reads it stays put: other
        // programs freeing space must not count as room for a new attempt.
        MusicKnowledgeSQLiteStore store(path_, [](const std::filesystem::path&) -> std::optional<std::uintmax_t> {
            return std::uintmax_t{1} << 30;
        });
        EXPECT_EQ(dumpTables(), before);
        if (!killed) {
            {
                nadrel::testing::ScopedFileSizeLimit full(limit);
                store.reclaimSpace();
            }
            EXPECT_EQ(capture.sink().linesContaining("[knowledge] state=vacuum-failed ").size(), 1u);
            EXPECT_EQ(sizeOrZero(walOf(path_)), 0u) << "the WAL is truncated whatever the rebuild did";
            EXPECT_EQ(dumpTables(), before);
            EXPECT_EQ(count("PRAGMA auto_vacuum;"), 0);
            store.reclaimSpace();
            EXPECT_EQ(capture.sink().linesContaining("[knowledge] state=vacuum-held-back ").size(), 1u);
            EXPECT_EQ(count("PRAGMA auto_vacuum;"), 0) << "not tried again while nothing changed";
            EXPECT_EQ(capture.sink().linesContaining("[knowledge] state=vacuum ").size(), 0u);
        } else {
            // A new store remembers no failure; with room, the rebuild is done.
            store.reclaimSpace();
            EXPECT_EQ(capture.sink().linesContaining("[knowledge] state=vacuum ").size(), 1u);
            EXPECT_EQ(count("PRAGMA auto_vacuum;"), 1);
            EXPECT_EQ(dumpTables(), before);
        }
        EXPECT_EQ(quickCheck(), "ok");
        EXPECT_EQ(store.activeInputDigest(), "digest-of-the-small-library");
    }
}

}  // namespace
}  // namespace nadrel::knowledge::testing

// The library index at a large library's size (50,000 albums, 10,000
// artists): committing a staged catalogue of 20,000 albums, rebuilding the
// search index, and one album search page of 50. Beside each, the same work
// as set-based SQL run by the sqlite3 command-line shell with ".timer on" on
// the same data: the floor of what SQLite itself needs. Also one album's
// cached track list at 130,000 cached tracks (beside the sqlite3 shell with
// the track-list index), and filling the track cache album by album.

#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"
#include "Platform/Sqlite/SqliteConnection.hpp"
#include "bench/Common/SqliteShellReference.hpp"

#include <benchmark/benchmark.h>


#include <filesystem>
#include <random>
#include <stdexcept>

namespace nadrel {
namespace {

using bench::runShell;

// Times LibraryDatabase operations and, for each one but the cache fill, runs equivalent SQL
// through runShell as a reference. Catalogue, rebuild and search benchmarks share one folder on
// disk, and the two track-list benchmarks share another; each folder is built on first use and
// removed at exit. The library side is timed by the benchmark's own clock, with preparation
// paused, while the shell side reports its time through SetIterationTime. Since the catalogue
// benchmarks run one after another on the same database, a change to one can alter the state the
// next one finds.
constexpr int kMainAlbums = 20000;   // the server whose catalogue is replaced
constexpr int kOtherAlbums = 30000;  // another server beside it
// Both servers have five albums per artist (20000 / 4000 and 30000 / 6000), which is what
// makeArtists writes into albumCount. Change the counts together.
constexpr int kMainArtists = 4000;
constexpr int kOtherArtists = 6000;
constexpr int kPageSize = 500;
// Used by the library benchmark only. The shell script spells the word out in its MATCH
// expression, so both must be changed together.
constexpr const char* kSearch = "love";
constexpr int kSearchRepeats = 200;

const char* const kWords[] = {
    "love", "night", "blue", "river", "gold", "dream", "fire", "road", "heart", "light", "song", "city",
    "summer", "rain", "moon", "star", "time", "home", "wild", "dance", "silver", "ocean", "ghost", "echo",
    "paper", "glass", "winter", "garden", "machine", "velvet", "electric", "shadow", "morning", "desert", "island",
    "\u6771\u4EAC\u4E8B\u5909", "\u6559\u80B2", "\uC0AC\uB791", "\u30CF\u30FC\u30C8", "Caf\u00E9", "Beyonc\u00E9"};

// Draws exactly one word per step from the shared generator, so adding a call or changing a count
// shifts all data generated after it. The upper bound of the distribution is inclusive, hence the
// size minus one.
std::string pickTitle(std::mt19937& random, int words) {
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    std::string title;
    for (int i = 0; i < words; ++i) {
        if (i > 0) title += ' ';
        title += kWords[pick(random)];
    }
    return title;
}

// Ids restart at ar-0 for each server, so an artist is identified only by server and id together.
// The index at the end of the name keeps names distinct even when the random words repeat.
std::vector<Artist> makeArtists(const std::string& server, int count, std::mt19937& random) {
    std::vector<Artist> artists;
    for (int i = 0; i < count; ++i) {
        Artist artist;
        artist.serverID = server;
        artist.id = "ar-" + std::to_string(i);
        artist.name = pickTitle(random, 2) + " " + std::to_string(i);
        // Artists 0, 3, 6 and so on have a sort name; the others keep the field's default, so both
        // cases are in the data.
        if (i % 3 == 0) artist.sortName = artist.name;
        artist.albumCount = 5;
        artists.push_back(std::move(artist));
    }
    return artists;
}

// Deals the albums out to the artists in turn, so artists must not be empty when count is above
// zero: the index is taken modulo its size. With 4,000 artists, album 4,001 belongs to artist 1.
std::vector<Album> makeAlbums(const std::string& server, int count, const std::vector<Artist>& artists,
                              std::mt19937& random) {
    std::vector<Album> albums;
    std::uniform_int_distribution<int> words(1, 4);
    for (int i = 0; i < count; ++i) {
        const Artist& artist = artists[static_cast<std::size_t>(i) % artists.size()];
        Album album;
        album.serverID = server;
        // The main and other servers both have al-0, al-1 and so on. Queries and joins need the
        // server id beside the album id to tell them apart.
        album.id = "al-" + std::to_string(i);
        album.title = pickTitle(random, words(random));
        album.artistID = artist.id;
        album.artistName = artist.name;
        // Every fifth album has no year. The others cycle through 1961 to 2019: album 61 gets 1960
        // + 1 = 1961, while album 60 is a multiple of five and gets none.
        if (i % 5) album.year = 1960 + i % 60;
        album.genres = {"Rock", i % 2 ? "Pop" : "Jazz"};
        album.coverArtID = "cover-" + std::to_string(i);
        album.songCount = 12;
        album.duration = 2712.5;
        album.updatedAt = Date::fromUnixSeconds(1700000000.0 + i);
        album.sourceFormat = AudioFormatFacts{"flac", 44100, 16, 2};
        albums.push_back(std::move(album));
    }
    return albums;
}

// Stages the albums in slices of kPageSize and then all artists as one last page. Nothing is
// committed here; the caller passes the same run to commitStagedCatalog. For the main server this
// makes 40 album pages and an artist page numbered 41.
void stageCatalogue(LibraryDatabase& db, const std::string& run, const std::vector<Album>& albums,
                    const std::vector<Artist>& artists) {
    std::int64_t page = 0;
    for (std::size_t start = 0; start < albums.size(); start += kPageSize) {
        // The last slice may be shorter than a page, and without the minimum its end iterator
        // would pass the end of the vector.
        const auto end = std::min(albums.size(), start + kPageSize);
        db.stagePage({albums.begin() + static_cast<std::ptrdiff_t>(start), albums.begin() + static_cast<std::ptrdiff_t>(end)},
                     {}, run, ++page);
    }
    db.stagePage({}, artists, run, ++page);
}

/// The benchmark's data: a folder with the library at full size, built once.
struct Fixture {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("nadrel-bench-" + Uuid::random().toString());
    // Only the main server's lists are kept, because the commit benchmarks stage them again; the
    // other server's lists are needed just while the folder is built.
    std::vector<Album> mainAlbums;
    std::vector<Artist> mainArtists;
    std::shared_ptr<log::CapturingLogSink> capture = std::make_shared<log::CapturingLogSink>();

    Fixture() {
        // Settings and log sink are installed before the first database is opened, so that opening
        // already works with the in-memory settings and its log lines are captured.
        setDefaultSettings(std::make_shared<MemorySettings>());
        log::setSink(capture);
        // The fixed seed gives the same catalogue in each run, provided that the four generator
        // calls below keep their order.
        std::mt19937 random(20240611);
        const auto otherArtists = makeArtists("other", kOtherArtists, random);
        const auto otherAlbums = makeAlbums("other", kOtherAlbums, otherArtists, random);
        mainArtists = makeArtists("main", kMainArtists, random);
        mainAlbums = makeAlbums("main", kMainAlbums, mainArtists, random);
        LibraryDatabase db(folder);
        const auto commit = [&db](const std::string& server, const std::vector<Album>& albums,
                                  const std::vector<Artist>& artists) {
            const auto run = db.beginSyncRun(server);
            stageCatalogue(db, run, albums, artists);
            db.commitStagedCatalog(run);
        };
        // The other server goes in first and stays as it is. The benchmarks later replace only the
        // main catalogue, with these 30,000 albums beside it.
        commit("other", otherAlbums, otherArtists);
        commit("main", mainAlbums, mainArtists);
    }
    ~Fixture() {
        std::error_code ignored;
        // The overload with an error code reports a failed removal there instead of throwing a
        // filesystem_error out of the destructor.
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path library() const { return folder / "library.sqlite"; }
};

// The static is built on the first call, so a filtered run without catalogue benchmarks does not
// pay for it. Benchmarks timed by the normal clock call it before their loop to keep the build out
// of the result.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// MARK: Commit of a staged catalogue

void BM_CommitStagedCatalogue(benchmark::State& state) {
    auto& data = fixture();
    LibraryDatabase db(data.folder);
    for (auto _ : state) {
        // A run is staged anew for each commit, outside the timed part. The same albums are
        // committed each time, so this measures replacing a full catalogue with an equal one, not
        // a first import.
        state.PauseTiming();
        const auto run = db.beginSyncRun("main");
        stageCatalogue(db, run, data.mainAlbums, data.mainArtists);
        state.ResumeTiming();
        benchmark::DoNotOptimize(db.commitStagedCatalog(run));
    }
    state.counters["albums"] = kMainAlbums;
}

void BM_CommitStagedCatalogue_sqlite3Shell(benchmark::State& state) {
    auto& data = fixture();
    std::string run;
    {
        // The inner scope closes the library's connection before the shell opens the same file.
        // The run id outlives it because the script has to name the staged run.
        LibraryDatabase db(data.folder);
        run = db.beginSyncRun("main");
        stageCatalogue(db, run, data.mainAlbums, data.mainArtists);
    }
    const std::string script =
        "BEGIN IMMEDIATE;\n" + bench::commitStagedScript("main", run) +
        "COMMIT;\n";
    for (auto _ : state) state.SetIterationTime(runShell(data.library(), script));
    {
        // This run was begun through LibraryDatabase but never passed to its commitStagedCatalog,
        // so the library is opened again to recover interrupted runs before later benchmarks use
        // the folder.
        LibraryDatabase db(data.folder);
        db.recoverInterruptedRuns();
    }
    state.counters["albums"] = kMainAlbums;
}

// MARK: Search-index rebuild

void markSearchIndexStale(const std::filesystem::path& library) {
    sqlite::Connection raw(library);
    raw.execute("UPDATE library_metadata SET value='0' WHERE key='search.index.version';");
}

void BM_RebuildSearchIndex(benchmark::State& state) {
    auto& data = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        markSearchIndexStale(data.library());
        state.ResumeTiming();
        // The database is also destroyed at the end of each pass with the clock running, so the
        // iteration time covers open, rebuild and close. The rebuildMs counter narrows this to the
        // rebuild.
        LibraryDatabase db(data.folder);  // the open finds the stale marker and rebuilds
        benchmark::DoNotOptimize(db.path());
    }
    // The rebuild's own time, from its log line, without the rest of the open.
    const auto lines = data.capture->linesContaining("index-rebuilt");
    const std::string marker = "totalMs=";
    // The last matching line belongs to the latest rebuild, so the counter shows that one pass and
    // not a mean. stod stops at the first character that is not part of the number, so text may
    // follow the value. If the line or marker is absent, the counter is left out.
    if (!lines.empty() && lines.back().find(marker) != std::string::npos)
        state.counters["rebuildMs"] = std::stod(lines.back().substr(lines.back().find(marker) + marker.size()));
    state.counters["rows"] = kMainAlbums + kOtherAlbums + kMainArtists + kOtherArtists;
}

void BM_RebuildSearchIndex_sqlite3Shell(benchmark::State& state) {
    // Emptying the index, filling it from both tables and writing the version happen in one
    // transaction, so index and marker change together. Artists are inserted with an empty
    // artist_name.
    const std::string script =
        "BEGIN IMMEDIATE;\n"
        "DELETE FROM server_library_fts;\n"
        "INSERT INTO server_library_fts(server_id,entity_id,kind,title,artist_name) "
        "SELECT server_id, id, 'album', title, artist_name FROM server_albums;\n"
        "INSERT INTO server_library_fts(server_id,entity_id,kind,title,artist_name) "
        "SELECT server_id, id, 'artist', name, '' FROM server_artists;\n"
        "INSERT INTO library_metadata(key,value) VALUES('search.index.version','1') "
        "ON CONFLICT(key) DO UPDATE SET value=excluded.value;\n"
        "COMMIT;\n";
    // Calling fixture() inside the loop is harmless here: only the time handed to SetIterationTime
    // counts, not a first-time build of the data.
    for (auto _ : state) state.SetIterationTime(runShell(fixture().library(), script));
    state.counters["rows"] = kMainAlbums + kOtherAlbums + kMainArtists + kOtherArtists;
}

// MARK: One album search page

void BM_AlbumSearchPage(benchmark::State& state) {
    // Opened once before the loop, so any work done on opening the library is outside the measured
    // search.
    LibraryDatabase db(fixture().folder);
    std::size_t found = 0;
    for (auto _ : state) found = db.albums(std::string(kSearch), std::nullopt, 50, 0).size();
    state.counters["page"] = static_cast<double>(found);
}

void BM_AlbumSearchPage_sqlite3Shell(benchmark::State& state) {
    std::string script;
    for (int i = 0; i < kSearchRepeats; ++i)
        script += "SELECT a.* FROM server_albums a JOIN server_library_fts f ON a.server_id=f.server_id AND "
                  "a.id=f.entity_id WHERE f.kind='album' AND server_library_fts MATCH '\"love\"*' "
                  "ORDER BY rank, a.artist_name, a.year, a.title, a.id LIMIT 50 OFFSET 0;\n";
    // The script holds 200 copies of the query, and its time is divided by that number to give one
    // search: 0.4 s for the script would be reported as 2 ms.
    for (auto _ : state) state.SetIterationTime(runShell(fixture().library(), script) / kSearchRepeats);
}

// MARK: Album track lists

// 10,000 albums of 13 tracks on one server: 130,000 cached tracks. The rows
// are written in bulk through a plain connection so that building the
// fixture does not depend on the cost being measured.
constexpr int kTrackAlbums = 10000;
constexpr int kTracksPerAlbum = 13;
constexpr int kTrackListRepeats = 500;

struct TrackFixture {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("nadrel-bench-tracks-" + Uuid::random().toString());

    TrackFixture() {
        setDefaultSettings(std::make_shared<MemorySettings>());
        { LibraryDatabase db(folder); }
        sqlite::Connection raw(folder / "library.sqlite");
        // One transaction holds all 130,000 inserts; otherwise SQLite would commit each row on its
        // own.
        raw.execute("BEGIN IMMEDIATE;");
        auto insert = raw.prepare(
            "INSERT INTO tracks(server_id,id,album_id,title,disc_number,track_number,duration,source_format_json,"
            "cached_at) VALUES(?,?,?,?,?,?,?,?,?);");
        const std::string format = R"({"codec":"flac","sampleRate":44100,"bitDepth":16,"channels":2})";
        // Albums interleaved the way a cache filled over months is.
        for (int t = 0; t < kTracksPerAlbum; ++t) {
            for (int a = 0; a < kTrackAlbums; ++a) {
                // SQLite refuses new bindings on a statement that has been stepped and not reset.
                // bindAll then fills parameters 1 to 7, and the two calls after it fill 8 and 9.
                insert.reset();
                insert.bindAll(std::string("main"), "tr-" + std::to_string(a) + "-" + std::to_string(t),
                               "al-" + std::to_string(a), "Track " + std::to_string(t), std::int64_t{1},
                               std::int64_t{t + 1}, 200.0);
                insert.bindBlob(8, std::vector<std::uint8_t>(format.begin(), format.end()));
                insert.bind(9, 1700000000.0);
                insert.run();
            }
        }
        raw.execute("COMMIT;");
    }
    ~TrackFixture() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

TrackFixture& trackFixture() {
    static TrackFixture instance;
    return instance;
}

void BM_AlbumTrackList(benchmark::State& state) {
    LibraryDatabase db(trackFixture().folder);
    int album = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        found = db.tracks("al-" + std::to_string(album), "main").size();
        // 7919 has no common factor with 10,000, so all albums are visited before one repeats, in
        // widely spaced steps: 0, 7919, 5838, 3757.
        album = (album + 7919) % kTrackAlbums;
    }
    state.counters["tracks"] = static_cast<double>(found);
    state.counters["cached"] = kTrackAlbums * kTracksPerAlbum;
}

// The same statement with the index on a copy of the file (the index is made
// before the timer starts).
void BM_AlbumTrackList_sqlite3ShellWithIndex(benchmark::State& state) {
    // Queries 500 different albums in the same stepping order as the library benchmark. The
    // largest product, 499 * 7919, is about four million and fits an int.
    std::string script;
    for (int i = 0; i < kTrackListRepeats; ++i)
        script += "SELECT id, album_id, server_id, title, disc_number, track_number, duration, source_format_json "
                  "FROM tracks WHERE album_id='al-" + std::to_string(i * 7919 % kTrackAlbums) +
                  "' AND server_id='main' ORDER BY disc_number, track_number, title;\n";
    const std::string setup = "CREATE INDEX IF NOT EXISTS tracks_album_server ON tracks(album_id, server_id);\n";
    for (auto _ : state)
        state.SetIterationTime(runShell(trackFixture().folder / "library.sqlite", script, setup) / kTrackListRepeats);
}

// Filling an empty cache album by album, each album in its own
// replaceAlbumTracks as the player does it: the time should grow with the
// number of albums, not with its square.
void BM_FillTrackCache(benchmark::State& state) {
    // Set here because this benchmark uses neither fixture and may be the only one selected.
    setDefaultSettings(std::make_shared<MemorySettings>());
    const int albums = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const auto folder =
            std::filesystem::temp_directory_path() / ("nadrel-bench-fill-" + Uuid::random().toString());
        auto db = std::make_unique<LibraryDatabase>(folder);
        state.ResumeTiming();
        for (int a = 0; a < albums; ++a) {
            std::vector<Track> tracks;
            for (int t = 0; t < kTracksPerAlbum; ++t)
                tracks.push_back(Track{"tr-" + std::to_string(a) + "-" + std::to_string(t), "al-" + std::to_string(a),
                                       "main", "Track " + std::to_string(t), 1, t + 1, 200.0,
                                       AudioFormatFacts{"flac", 44100, 16, 2}, std::nullopt});
            db->replaceAlbumTracks(tracks, "al-" + std::to_string(a), "main");
        }
        state.PauseTiming();
        // The database is closed before its folder is removed; the unique_ptr makes that possible
        // in the middle of the loop body.
        db.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        state.ResumeTiming();
    }
    state.counters["albums"] = albums;
    state.counters["tracks"] = albums * kTracksPerAlbum;
}

BENCHMARK(BM_AlbumTrackList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlbumTrackList_sqlite3ShellWithIndex)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
// One iteration per size, each on a new folder. From one size to the next the albums double, so
// linear growth shows as about twice the time and quadratic growth as about four times.
BENCHMARK(BM_FillTrackCache)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_CommitStagedCatalogue)->Unit(benchmark::kMillisecond)->Iterations(3);
// UseManualTime belongs with SetIterationTime: without it the benchmark would report its own clock
// and ignore the shell's time.
BENCHMARK(BM_CommitStagedCatalogue_sqlite3Shell)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_RebuildSearchIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RebuildSearchIndex_sqlite3Shell)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_AlbumSearchPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlbumSearchPage_sqlite3Shell)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
}  // namespace nadrel

BENCHMARK_MAIN();

// The presentation build with knowledge tags (index reads, home, knowledge
// tags, snapshot indexes) for catalogues of 812 albums / 240 artists (the
// size of the reference build line, "build albumsMs=41 artistsMs=6 homeMs=18
// knowledgeMs=3 recentMs=1 snapshotMs=22 totalMs=91 albums=812 ..."),
// 2,000, 20,000 and 100,000 albums with 5,000 artists. The in-memory part
// alone (home + snapshot) is measured beside it. Each run prints the build
// line of its last iteration so the phases can be read against the
// reference. The memory benchmark reports the resident memory one build adds
// (its peak, and what the snapshot keeps) at 100,000 albums.
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteStore.hpp"
#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Nadrel/Library/LibraryHomeBuilder.hpp"
#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"
#include "Nadrel/Library/LibraryRepository.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

namespace nadrel {
namespace {

struct Catalogue {
    Catalogue() = default;
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;
    ~Catalogue() {
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    std::shared_ptr<LibraryDatabase> database;
    std::vector<Album> albums;
    std::vector<Artist> artists;
};

std::string serial(const char* prefix, std::size_t n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%06zu", prefix, n);
    return buffer;
}

// A fixed-seed catalogue: 60 genres (some spelled in several ways), years
// 1950...2024 with a tenth missing, a few East-Asian pop titles.
std::unique_ptr<Catalogue> makeCatalogue(std::size_t albumCount, std::size_t artistCount) {
    static const std::vector<std::string> genres = {
        "Rock", "rock", "Pop", "Jazz", "Hip-Hop", "hip hop", "Electronic", "Classical", "Folk", "Blues",
        "Metal", "Punk", "Soul", "R&B", "Reggae", "Country", "Ambient", "House", "Techno", "Drum and Bass",
        "Indie", "Post-Rock", "Shoegaze", "Funk", "Disco", "Gospel", "Latin", "Bossa Nova", "Samba", "Tango",
        "Trip-Hop", "Dub", "Grunge", "Emo", "Ska", "Swing", "Bebop", "Fusion", "Opera", "Baroque",
        "Mandopop", "J-Pop", "K-Pop", "Cantopop", "Synthpop", "New Wave", "Garage", "Lo-Fi", "Chillout",
        "Downtempo", "8-Bit", "16-Bit", "Chiptune", "Soundtrack", "World", "Afrobeat", "Highlife", "Flamenco",
        "Fado", "Celtic"};
    std::mt19937 random(20260101);
    auto made = std::make_unique<Catalogue>();
    Catalogue& catalogue = *made;
    catalogue.folder = std::filesystem::temp_directory_path() / ("nadrel-presentation-bench-" + Uuid::random().toString());
    std::filesystem::create_directories(catalogue.folder);
    catalogue.database = std::make_shared<LibraryDatabase>(catalogue.folder);

    for (std::size_t i = 0; i < artistCount; ++i) {
        Artist artist;
        artist.id = serial("ar", i);
        artist.serverID = "bench";
        artist.name = "Artist " + std::to_string(random() % 100000);
        artist.albumCount = 1;
        catalogue.artists.push_back(std::move(artist));
    }
    for (std::size_t i = 0; i < albumCount; ++i) {
        Album album;
        album.id = serial("al", i);
        album.serverID = "bench";
        const std::size_t artist = random() % artistCount;
        album.artistID = catalogue.artists[artist].id;
        album.artistName = catalogue.artists[artist].name;
        album.title = (random() % 40 == 0 ? "Best of K-Pop " : "Album ") + std::to_string(i);
        if (random() % 10 != 0) album.year = 1950 + static_cast<std::int64_t>(random() % 75);
        const std::size_t genreCount = 1 + random() % 3;
        for (std::size_t g = 0; g < genreCount; ++g) album.genres.push_back(genres[random() % genres.size()]);
        album.songCount = 10;
        album.updatedAt = Date::fromUnixSeconds(1.6e9 + static_cast<double>(random() % 100000000));
        catalogue.albums.push_back(std::move(album));
    }
    const auto run = catalogue.database->beginSyncRun(std::string("bench"));
    for (std::size_t offset = 0; offset < albumCount; offset += 500) {
        const auto end = std::min(albumCount, offset + 500);
        std::vector<Album> page(catalogue.albums.begin() + static_cast<std::ptrdiff_t>(offset),
                                catalogue.albums.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<Artist> artists;
        if (offset == 0) artists = catalogue.artists;
        catalogue.database->stagePage(page, artists, run, static_cast<std::int64_t>(offset));
    }
    catalogue.database->commitStagedCatalog(run);
    catalogue.database->refreshKnowledge(std::string("bench"));
    for (std::size_t i = 0; i < 12; ++i) catalogue.database->recordAlbumPlayed(catalogue.albums[i].id, "bench");
    // The snapshot's lists are in the index's catalogue order.
    catalogue.albums = catalogue.database->albums(std::nullopt, std::string("bench"));
    catalogue.artists = catalogue.database->artists(std::nullopt, std::string("bench"));
    return made;
}

Catalogue& catalogue(std::size_t albums, std::size_t artists) {
    static std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<Catalogue>> made;
    auto& slot = made[{albums, artists}];
    if (!slot) slot = makeCatalogue(albums, artists);
    return *slot;
}

void BM_PresentationBuildWithKnowledge(benchmark::State& state) {
    auto& data = catalogue(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    log::ScopedCapture capture;
    LibraryRepository repository(data.database);
    std::int64_t revision = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(repository.buildPresentation(std::string("bench"), ++revision, 0, true));
    }
    const auto lines = capture.sink().linesContaining("[presentation] build ");
    if (!lines.empty()) std::fprintf(stderr, "  %s\n", lines.back().c_str());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HomeAndSnapshotInMemory(benchmark::State& state) {
    auto& data = catalogue(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const auto knowledgeTags = data.database->knowledgeTags();
    for (auto _ : state) {
        LibraryHome home = buildLibraryHome(data.albums, data.artists, 100);
        home.genres.clear();
        for (const auto& tag : knowledgeTags)
            if (tag.kind == LibraryTag::Kind::genre) home.genres.push_back(tag);
        LibraryPresentationSnapshot snapshot(1, 0, data.albums, data.artists, std::move(home));
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HomeOnly(benchmark::State& state) {
    auto& data = catalogue(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(buildLibraryHome(data.albums, data.artists, 100));
}

void BM_SnapshotOnly(benchmark::State& state) {
    auto& data = catalogue(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        LibraryPresentationSnapshot snapshot(1, 0, data.albums, data.artists, LibraryHome{});
        benchmark::DoNotOptimize(snapshot);
    }
}

// The knowledge phase split: the store's read of the active assignments, and
// the whole knowledgeTags (that read plus the grouping into library tags).
void BM_StoreActiveAssignments(benchmark::State& state) {
    auto& data = catalogue(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const auto store = data.database->knowledgeStore();
    std::size_t count = 0;
    for (auto _ : state) count = store->activeAssignments().size();
    state.counters["assignments"] = static_cast<double>(count);
}

void BM_KnowledgeTags(benchmark::State& state) {
    auto& data = catalogue(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(data.database->knowledgeTags());
}

// Resident memory from /proc/self/status, in MiB ("VmRSS", "VmHWM").
double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

// Peak resident memory of one build at the catalogue's size, from the state
// before it: the high-water mark is reset ("5" to clear_refs) after the
// catalogue exists, so only the build and the snapshot it returns count.
void BM_PresentationBuildPeakMemory(benchmark::State& state) {
    auto& data = catalogue(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    log::ScopedCapture capture;
    LibraryRepository repository(data.database);
    double before = 0;
    double peak = 0;
    double kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        before = statusMiB("VmRSS");
        state.ResumeTiming();
        auto snapshot = repository.buildPresentation(std::string("bench"), 1, 0, true);
        state.PauseTiming();
        peak = statusMiB("VmHWM");
        kept = statusMiB("VmRSS");
        benchmark::DoNotOptimize(snapshot);
        state.ResumeTiming();
    }
    state.counters["rssBeforeMiB"] = before;
    state.counters["peakRssMiB"] = peak;
    state.counters["buildPeakMiB"] = peak - before;
    state.counters["snapshotKeptMiB"] = kept - before;
}

// What the index, the knowledge store and the presentation answer for the
// generated library, as one SHA-256: the catalogue reads, search pages and
// artist searches, the knowledge tags (after two more generations, so the
// pruning has run), and the presentation's lists, shelves and tag pages. A
// change to how the index or the store writes and reads must leave it as it
// was: compare the "outputs=" line of two builds.
struct OutputDigest {
    crypto::Sha256 digest;
    void add(std::string_view text) {
        digest.update(text);
        digest.update("\n");
    }
    void add(const Album& album) { add(json::dump(json::encode(album))); }
    void add(const Artist& artist) { add(json::dump(json::encode(artist))); }
    void add(const LibraryTag& tag) {
        add(tag.id() + " count=" + std::to_string(tag.count) + " type=" + tag.knowledgeType.value_or("-"));
    }
    template <typename T>
    void addAll(std::string_view heading, const std::vector<T>& values) {
        add(std::string(heading) + " " + std::to_string(values.size()));
        for (const auto& value : values) add(value);
    }
};

void BM_OutputDigest(benchmark::State& state) {
    auto& data = catalogue(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    log::ScopedCapture capture;
    LibraryRepository repository(data.database);
    std::string hex;
    for (auto _ : state) {
        OutputDigest out;
        const auto& database = *data.database;
        out.addAll("albums", data.database->albums(std::nullopt, std::string("bench")));
        out.addAll("artists", data.database->artists(std::nullopt, std::string("bench")));
        for (const char* term : {"album 1", "k-pop", "best", "artist 7", "1999", "zzz"}) {
            out.addAll(std::string("search ") + term, data.database->albums(term, std::string("bench"), 50, 0));
            out.addAll(std::string("search page 2 ") + term, data.database->albums(term, std::string("bench"), 50, 50));
            out.addAll(std::string("artist search ") + term, data.database->artists(term, std::string("bench")));
        }
        out.addAll("recent", data.database->recentlyPlayedAlbums("bench", 20));
        out.addAll("knowledge", data.database->knowledgeTags());
        data.database->rebuildKnowledge(data.albums);
        data.database->rebuildKnowledge(data.albums);
        out.addAll("knowledge after pruning", data.database->knowledgeTags());
        out.add("generations " + std::to_string(database.knowledgeStore()->generationCount()));

        const auto snapshot = repository.buildPresentation(std::string("bench"), 1, 0, true);
        out.addAll("snapshot albums", snapshot.albums());
        out.addAll("snapshot artists", snapshot.artists());
        const auto& home = snapshot.home();
        out.addAll("recently added", home.recentlyAdded);
        out.addAll("recently played", home.recentlyPlayed);
        out.addAll("today albums", home.todayAlbums);
        out.addAll("today artists", home.todayArtists);
        out.addAll("genres", home.genres);
        out.addAll("decades", home.decades);
        out.addAll("cultures", home.cultures);
        for (const auto* shelves : {&home.genrePicks, &home.decadePicks, &home.culturePicks}) {
            for (const auto& shelf : *shelves) out.addAll("shelf " + shelf.id(), shelf.albums);
        }
        for (const auto* tags : {&home.genres, &home.decades, &home.cultures}) {
            for (const auto& tag : *tags) out.addAll("tag page " + tag.id(), snapshot.albumsForTag(tag.kind, tag.value));
        }
        hex = crypto::toHex(out.digest.finish());
    }
    std::fprintf(stderr, "  outputs=%s albums=%lld\n", hex.c_str(), static_cast<long long>(state.range(0)));
    state.SetLabel("outputs=" + hex.substr(0, 16));
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Args({812, 240})->Args({2000, 5000})->Args({20000, 5000})->Args({100000, 5000});
    benchmark->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

BENCHMARK(BM_OutputDigest)->Args({20000, 5000})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PresentationBuildPeakMemory)->Args({100000, 5000})->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_PresentationBuildWithKnowledge)->Apply(sizes);
BENCHMARK(BM_HomeAndSnapshotInMemory)->Apply(sizes);
BENCHMARK(BM_HomeOnly)->Apply(sizes);
BENCHMARK(BM_SnapshotOnly)->Apply(sizes);
BENCHMARK(BM_StoreActiveAssignments)->Apply(sizes);
BENCHMARK(BM_KnowledgeTags)->Apply(sizes);

}  // namespace
}  // namespace nadrel

int main(int argc, char** argv) {
    // Verbose diagnostics off, and the user's settings file untouched.
    nadrel::setDefaultSettings(std::make_shared<nadrel::MemorySettings>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

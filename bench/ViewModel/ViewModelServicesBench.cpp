// Favourite toggles and lyrics cache hits of the view model, on the real
// favourites store, outbox and a settings file in a temporary folder.
//
//   FavoriteToggleToPublishedSet     toggleFavoriteAlbum until the published
//                                    set shows the change, with 10,000
//                                    favourites and 1,000 queued entries
//   StoreToggleAndOutboxEnqueue      the same two saves called directly
//                                    (the reference)
//   LyricsCacheHitToPublished        loadLyrics of a cached 300-line synced
//                                    text until the documents are published
//   LyricsCacheReadAlone             the cache read of that text (the
//                                    reference)
#include "Nadrel/Services/Favorites/FavoritesRepository.hpp"
#include "Nadrel/Services/Lyrics/EnrichmentRepository.hpp"
#include "Platform/Settings/SqliteSettingsStore.hpp"
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace nadrel {

/// The bench's way into the state a connected session leaves.
struct ViewModelServicesTestAccess {
    static void connect(LibraryViewModel& viewModel) {
        NadrelServer server;
        server.id = "s1";
        server.baseURL = "http://127.0.0.1:9";
        viewModel.activeServer_ = server;
        viewModel.client_.reset();  // no delivery: the queue keeps its size
    }
    static FavoritesRepository& favorites(LibraryViewModel& viewModel) { return *viewModel.favoritesRepository_; }
};

namespace {

constexpr int kFavorites = 10'000;
constexpr int kQueued = 1'000;
constexpr int kLyricsLines = 300;

/// A connected view model whose favourites and outbox hold the bench's load.
struct LoadedViewModel {
    LoadedViewModel() {
        viewModel = harness.make();
        ViewModelServicesTestAccess::connect(*viewModel);
        auto& favorites = ViewModelServicesTestAccess::favorites(*viewModel);
        std::set<std::string> ids;
        for (int i = 0; i < kFavorites; ++i) ids.insert("album-" + std::to_string(i));
        favorites.store().replace("s1", FavoriteKind::album, ids);
        for (int i = 0; i < kQueued; ++i)
            favorites.outbox().enqueue("s1", WritebackOutbox::Kind::scrobble, "track-" + std::to_string(i));
    }

    testing::ViewModelHarness harness;
    std::shared_ptr<LibraryViewModel> viewModel;
};

void FavoriteToggleToPublishedSet(benchmark::State& state) {
    LoadedViewModel loaded;
    auto& vm = *loaded.viewModel;
    Album album;
    album.id = "bench-album";
    album.serverID = "s1";
    for (auto _ : state) {
        const bool wasFavorite = vm.isFavoriteAlbum(album.id);
        const auto start = std::chrono::steady_clock::now();
        vm.toggleFavoriteAlbum(album);
        while (vm.isFavoriteAlbum(album.id) == wasFavorite) loaded.harness.main.drain();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void StoreToggleAndOutboxEnqueue(benchmark::State& state) {
    LoadedViewModel loaded;
    auto& favorites = ViewModelServicesTestAccess::favorites(*loaded.viewModel);
    for (auto _ : state) {
        const bool isFavorite = favorites.store().toggle("s1", FavoriteKind::album, "bench-album");
        favorites.outbox().enqueue("s1", isFavorite ? WritebackOutbox::Kind::starAlbum : WritebackOutbox::Kind::unstarAlbum,
                                   "bench-album");
    }
}

/// Two cached 300-line synced texts on a settings file, as in the program.
struct CachedLyrics {
    CachedLyrics() {
        for (int t = 0; t < 2; ++t) {
            tracks[t].id = "track-" + std::to_string(t);
            tracks[t].serverID = "s1";
            LyricsDocument document;
            document.isSynced = true;
            for (int i = 0; i < kLyricsLines; ++i)
                document.lines.push_back(
                    {i * 1'500 + t, "Line " + std::to_string(i) + " of a synced text that scrolls by"});
            cache->saveLyrics({document}, "s1", tracks[t].id);
        }
    }

    testing::ViewModelHarness harness;
    std::shared_ptr<SqliteSettingsStore> file =
        std::make_shared<SqliteSettingsStore>(harness.folder / "settings.sqlite");
    std::shared_ptr<EnrichmentRepository> cache = std::make_shared<EnrichmentRepository>(*file);
    Track tracks[2];
};

void LyricsCacheHitToPublished(benchmark::State& state) {
    CachedLyrics cached;
    auto dependencies = cached.harness.dependencies();
    dependencies.enrichmentRepository = cached.cache;
    auto vm = LibraryViewModel::create(std::move(dependencies));
    // Two tracks in turn, so every load really publishes new documents.
    std::size_t turn = 0;
    for (auto _ : state) {
        const auto& track = cached.tracks[turn++ % 2];
        vm->loadLyrics(track, std::nullopt);
        if (vm->lyricsTrackID() != track.id || vm->lyricsDocuments().size() != 1) state.SkipWithError("not a hit");
    }
    vm.reset();
    cached.harness.main.drain();
}

void LyricsCacheReadAlone(benchmark::State& state) {
    CachedLyrics cached;
    std::size_t turn = 0;
    for (auto _ : state) {
        const auto& track = cached.tracks[turn++ % 2];
        auto documents = cached.cache->loadLyrics(track.serverID, track.id);
        benchmark::DoNotOptimize(documents);
    }
}

BENCHMARK(FavoriteToggleToPublishedSet)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(StoreToggleAndOutboxEnqueue)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(LyricsCacheHitToPublished)->Unit(benchmark::kMicrosecond);
BENCHMARK(LyricsCacheReadAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nadrel

BENCHMARK_MAIN();

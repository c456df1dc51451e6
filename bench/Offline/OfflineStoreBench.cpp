// The offline snapshot's two passes over a large library: disk usage and
// the integrity check of 500 committed albums of 15 tracks each, beside
// `du -sb` of the same folder as the floor for walking it.
#include "Nadrel/Offline/OfflineDownloadStore.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Log/LogSink.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace nadrel {
namespace {

namespace fs = std::filesystem;
constexpr int kAlbums = 500;
constexpr int kTracks = 15;

/// A library written straight to disk (committing through the store would
/// spend the setup on fsyncs).
struct Library {
    fs::path root;
    std::unique_ptr<OfflineDownloadStore> store;

    Library() {
        std::string pattern = (fs::temp_directory_path() / "nadrel-offline-store-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        json::Json states = json::Json::object();
        const std::string media(4096, 'x');
        for (int a = 0; a < kAlbums; ++a) {
            const std::string albumID = "album-" + std::to_string(a);
            const fs::path folder = root / "available" / "s1" / albumID;
            fs::create_directories(folder);
            OfflineAlbumManifest manifest;
            manifest.albumID = albumID;
            manifest.committedAt = Date::fromReferenceSeconds(a);
            for (int t = 0; t < kTracks; ++t) {
                const std::string trackID = "track-" + std::to_string(t);
                std::FILE* file = std::fopen((folder / (trackID + ".media")).c_str(), "wb");
                std::fwrite(media.data(), 1, media.size(), file);
                std::fclose(file);
                manifest.tracks[trackID] = trackID + ".media";
                manifest.trackByteCounts[trackID] = static_cast<std::int64_t>(media.size());
            }
            std::FILE* file = std::fopen((folder / "manifest.json").c_str(), "wb");
            const auto text = json::dump(json::encode(manifest));
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
            states["s1::" + albumID] = "available";
        }
        files::writeAtomically(root / "states.json", json::dump(states));
        store = std::make_unique<OfflineDownloadStore>(root);
    }
    ~Library() {
        store.reset();
        fs::remove_all(root);
    }
};

Library& library() {
    static Library shared;
    return shared;
}

void BM_DiskUsage(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) benchmark::DoNotOptimize(lib.store->diskUsage("s1"));
    state.SetItemsProcessed(state.iterations() * kAlbums);
}
BENCHMARK(BM_DiskUsage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifiedStates(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) benchmark::DoNotOptimize(lib.store->verifiedStates("s1"));
    state.SetItemsProcessed(state.iterations() * kAlbums);
}
BENCHMARK(BM_VerifiedStates)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotBothPasses(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        benchmark::DoNotOptimize(lib.store->verifiedStates("s1"));
        benchmark::DoNotOptimize(lib.store->diskUsage("s1"));
    }
    state.SetItemsProcessed(state.iterations() * kAlbums);
}
BENCHMARK(BM_SnapshotBothPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReferenceDuOfTheSameFolder(benchmark::State& state) {
    const std::string folder = (library().root / "available").string();
    for (auto _ : state) {
        const char* argv[] = {"du", "-sb", folder.c_str(), nullptr};
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "du", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            state.SkipWithError("du could not be started");
            break;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    state.SetItemsProcessed(state.iterations() * kAlbums);
}
BENCHMARK(BM_ReferenceDuOfTheSameFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nadrel

int main(int argc, char** argv) {
    nadrel::log::setSink(std::make_shared<nadrel::log::CapturingLogSink>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

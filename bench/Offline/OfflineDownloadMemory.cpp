// One track of 500 MB (and one of 50 MB, to show the peak does not grow
// with the size) downloaded through the album downloader's track step from
// nginx on loopback, beside `curl -o` of the same file: wall time,
// throughput and peak resident memory of each. The track carries its
// catalogue size, so the transfer runs under its size bound and the
// low-speed limit, as every real download does.
//
//   OfflineDownloadMemory [megabytes]      (default 500)
#include "Nadrel/Offline/AlbumOfflineDownloader.hpp"
#include "Nadrel/Offline/OfflineDownloadStore.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "Platform/Log/LogSink.hpp"
#include "tests/Support/NginxServer.hpp"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

extern char** environ;

namespace nadrel {
namespace {

namespace fs = std::filesystem;

/// VmHWM (peak resident set) of this process, in KiB.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

long currentResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

/// Resets VmHWM to the current resident set (Linux 4.0 and later).
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

void writeSource(const fs::path& path, std::size_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 generator(42);
    std::vector<std::uint64_t> block(128 * 1024);
    for (std::size_t written = 0; written < megabytes; ++written) {
        for (auto& word : block) word = generator();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
}

struct Measure {
    double seconds = 0;
    long peakKiB = 0;
    long baselineKiB = 0;
};

Measure ours(const testing::NginxServer& server, const fs::path& staging, const std::string& id,
             std::int64_t declaredBytes) {
    OfflineDownloadStore store(staging.parent_path() / "store");
    ResourceScheduler scheduler;
    http::HttpSession session;
    AlbumOfflineDownloader downloader(store, session, scheduler);
    const NavidromeClient client{server.baseURL(), {"bench", "secret"}, {}, "lan", nullptr};
    Track track;
    track.id = id;
    // The catalogue's size, as a real album has it: the transfer runs under
    // the bound it gives (size + a quarter + 16 MiB).
    track.byteSize = declaredBytes;
    Measure measure;
    measure.baselineKiB = currentResidentKiB();
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    const auto staged = downloader.downloadTrack(0, track, staging, client, [](std::int64_t, std::optional<std::int64_t>) {});
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.peakKiB = peakResidentKiB();
    if (staged.bytes <= 0) std::fprintf(stderr, "download failed\n");
    fs::remove(staging / staged.filename);
    return measure;
}

Measure curl(const std::string& url, const fs::path& output) {
    const std::string out = output.string();
    const char* argv[] = {"curl", "--silent", "--show-error", "-o", out.c_str(), url.c_str(), nullptr};
    Measure measure;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return measure;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.peakKiB = usage.ru_maxrss;
    fs::remove(output);
    return measure;
}

}  // namespace
}  // namespace nadrel

int main(int argc, char** argv) {
    using namespace nadrel;
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 500;
    log::setSink(std::make_shared<log::CapturingLogSink>());
    std::string pattern = (fs::temp_directory_path() / "nadrel-offline-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root = pattern;
    fs::create_directories(root / "served" / "tracks");
    fs::create_directories(root / "staging");
    writeSource(root / "served" / "tracks" / "large", megabytes);
    writeSource(root / "served" / "tracks" / "small", megabytes / 10);
    {
        testing::NginxServer server(root / "served",
                                    {.serverDirectives = "    rewrite ^/rest/download\\.view$ /tracks/$arg_id? last;\n"});
        // A warm-up so both sides read the file from the page cache.
        curl(server.url("/tracks/large"), root / "warm");
        for (const auto* id : {"small", "large"}) {
            const std::size_t size = std::string(id) == "large" ? megabytes : megabytes / 10;
            const auto declared = static_cast<std::int64_t>(fs::file_size(root / "served" / "tracks" / id));
            const auto mine = ours(server, root / "staging", id, declared);
            const auto reference = curl(server.url(std::string("/tracks/") + id), root / "curl-out");
            std::printf("%zu MB  ours: %.2f s (%.0f MB/s), peak RSS %ld KiB (baseline %ld KiB, +%ld KiB)\n", size,
                        mine.seconds, static_cast<double>(size) / mine.seconds, mine.peakKiB, mine.baselineKiB,
                        mine.peakKiB - mine.baselineKiB);
            std::printf("%zu MB  curl -o: %.2f s (%.0f MB/s), peak RSS %ld KiB\n", size, reference.seconds,
                        static_cast<double>(size) / reference.seconds, reference.peakKiB);
            std::printf("%zu MB  time ratio ours/curl: %.2f\n", size, mine.seconds / reference.seconds);
        }
    }
    fs::remove_all(root);
    return 0;
}

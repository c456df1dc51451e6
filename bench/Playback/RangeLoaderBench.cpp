// Byte-range reads of a 100 MB file from nginx on loopback through the
// range loader, beside curl fetching the same ranges over one connection:
// throughput for several range sizes (requests per MB = 1 / range MB) and
// the latency to the first byte of a 64 KB range at a random offset.
#include "bench/Common/CurlReference.hpp"
#include "Nadrel/Playback/DirectRangeReader.hpp"
#include "Platform/Log/LogSink.hpp"
#include "tests/Support/NginxServer.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

namespace nadrel {
namespace {

constexpr std::int64_t kFileSize = 100 * 1024 * 1024;
constexpr std::int64_t kProbeLength = 64 * 1024;
constexpr int kLatencySamples = 200;

struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<testing::NginxServer> server;

    Fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nadrel-range-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        std::vector<char> bytes(static_cast<std::size_t>(kFileSize));
        std::mt19937_64 generator(7);
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            const auto value = generator();
            std::memcpy(bytes.data() + i, &value, 8);
        }
        std::ofstream(folder / "track.flac", std::ios::binary).write(bytes.data(), kFileSize);
        server = std::make_unique<testing::NginxServer>(folder);
    }
    ~Fixture() {
        server.reset();
        std::filesystem::remove_all(folder);
    }
    std::string url() const { return server->url("/track.flac"); }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

std::vector<std::int64_t> latencyOffsets() {
    std::mt19937_64 generator(11);
    std::uniform_int_distribution<std::int64_t> offsets(0, kFileSize - kProbeLength);
    std::vector<std::int64_t> out;
    for (int i = 0; i < kLatencySamples; ++i) out.push_back(offsets(generator));
    return out;
}

void BM_LoaderSequentialRanges(benchmark::State& state) {
    auto& f = fixture();
    const std::int64_t rangeBytes = state.range(0) * 1024 * 1024;
    DirectRangeResourceLoader loader(f.url(), CustomHTTPHeaders());
    DirectRangeReader reader(loader);
    std::vector<std::byte> buffer(static_cast<std::size_t>(rangeBytes));
    for (auto _ : state) {
        for (std::int64_t offset = 0; offset < kFileSize; offset += rangeBytes)
            reader.read(offset, std::span(buffer).first(static_cast<std::size_t>(std::min(rangeBytes, kFileSize - offset))));
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
    state.counters["requestsPerMB"] = 1.0 / static_cast<double>(state.range(0));
}
BENCHMARK(BM_LoaderSequentialRanges)->Arg(1)->Arg(8)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlSequentialRanges(benchmark::State& state) {
    auto& f = fixture();
    const std::int64_t rangeBytes = state.range(0) * 1024 * 1024;
    const auto config = f.folder / ("curl-ranges-" + std::to_string(state.range(0)));
    {
        std::ofstream out(config);
        for (std::int64_t offset = 0; offset < kFileSize; offset += rangeBytes)
            out << (offset > 0 ? "next\n" : "") << "url = \"" << f.url() << "\"\nrange = \"" << offset << "-"
                << std::min(offset + rangeBytes, kFileSize) - 1 << "\"\noutput = \"/dev/null\"\n";
    }
    for (auto _ : state)
        if (!bench::runCurlConfig(config.string(), state)) break;
    state.SetBytesProcessed(state.iterations() * kFileSize);
    state.counters["requestsPerMB"] = 1.0 / static_cast<double>(state.range(0));
}
BENCHMARK(BM_CurlSequentialRanges)->Arg(1)->Arg(8)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Time from handing a 64 KB request to the loader until its first bytes
// reach the reader, on a warm connection.
void BM_LoaderFirstByte(benchmark::State& state) {
    auto& f = fixture();
    DirectRangeResourceLoader loader(f.url(), CustomHTTPHeaders());
    DirectRangeReader(loader).probe();  // opens the connection
    const auto offsets = latencyOffsets();
    std::size_t next = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::chrono::steady_clock::time_point> firstByte;
        bool finished = false;
        auto request = std::make_shared<DirectRangeResourceLoader::LoadingRequest>();
        request->dataRequest = DirectRangeResourceLoader::DataRequest{offsets[next++ % offsets.size()], kProbeLength, 0, false};
        request->respondWithData = [&](std::span<const std::byte>) {
            std::lock_guard lock(mutex);
            if (!firstByte) firstByte = std::chrono::steady_clock::now();
        };
        request->finishLoading = [&](std::exception_ptr) {
            std::lock_guard lock(mutex);
            finished = true;
            changed.notify_all();
        };
        const auto start = std::chrono::steady_clock::now();
        loader.shouldWaitForLoading(request);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return finished; });
        if (!firstByte) {
            state.SkipWithError("no data");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*firstByte - start).count());
    }
}
BENCHMARK(BM_LoaderFirstByte)->UseManualTime()->Iterations(kLatencySamples)->Unit(benchmark::kMicrosecond);

// The HTTP layer alone: the same ranges streamed on the calling thread, to
// tell the loader's thread hops from the transfer itself.
void BM_SessionFirstByte(benchmark::State& state) {
    auto& f = fixture();
    http::HttpSession session;
    struct FirstByte final : http::HttpStreamHandler {
        std::optional<std::chrono::steady_clock::time_point> at;
        bool didReceiveResponse(const http::HttpResponse&) override { return true; }
        bool didReceiveData(std::span<const std::byte>) override {
            if (!at) at = std::chrono::steady_clock::now();
            return true;
        }
    };
    http::HttpRequest warm(f.url(), 20);
    warm.setHeader("Range", "bytes=0-1");
    session.perform(warm);
    const auto offsets = latencyOffsets();
    std::size_t next = 0;
    for (auto _ : state) {
        const auto offset = offsets[next++ % offsets.size()];
        http::HttpRequest request(f.url(), 20);
        request.setHeader("Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + kProbeLength - 1));
        FirstByte handler;
        const auto start = std::chrono::steady_clock::now();
        session.stream(request, handler);
        state.SetIterationTime(std::chrono::duration<double>(*handler.at - start).count());
    }
}
BENCHMARK(BM_SessionFirstByte)->UseManualTime()->Iterations(kLatencySamples)->Unit(benchmark::kMicrosecond);

// curl's own time to the first byte of each of the same 64 KB ranges over
// one kept-alive connection (its time_starttransfer, process start excluded).
void BM_CurlFirstByte(benchmark::State& state) {
    auto& f = fixture();
    const auto config = f.folder / "curl-first-byte";
    {
        std::ofstream out(config);
        bool first = true;
        for (auto offset : latencyOffsets()) {
            out << (first ? "" : "next\n") << "url = \"" << f.url() << "\"\nrange = \"" << offset << "-"
                << offset + kProbeLength - 1 << "\"\noutput = \"/dev/null\"\nwrite-out = \"%{time_starttransfer}\\n\"\n";
            first = false;
        }
    }
    const std::string command = "curl --silent --config '" + config.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::vector<double> samples;
    char line[64];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) samples.push_back(std::atof(line));
    if (samples.size() < 2) {
        state.SkipWithError("curl gave no timings");
        return;
    }
    std::size_t next = 1;  // the first transfer also opened the connection
    for (auto _ : state) {
        state.SetIterationTime(samples[next]);
        next = next + 1 < samples.size() ? next + 1 : 1;
    }
}
BENCHMARK(BM_CurlFirstByte)->UseManualTime()->Iterations(kLatencySamples - 1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nadrel

int main(int argc, char** argv) {
    // The loader's failure lines are not part of what is measured.
    nadrel::log::setSink(std::make_shared<nadrel::log::CapturingLogSink>());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

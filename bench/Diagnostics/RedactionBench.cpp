// Redaction runs on every log line. Measures redactSecrets on 200-byte lines
// that carry an authenticated request address, and on a line with nothing to
// hide, beside a plain copy of the same bytes as the floor.
#include "Nadrel/Diagnostics/Redaction.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string authenticatedLine() {
    std::string line =
        "state=ok class=metadataHeavy status=200 durationMs=1834 url=https://music.example.org/rest/"
        "getAlbumList2.view?u=alice&t=26719a1196d2a940705a59634eb18eab&s=c19b2d&v=1.16.1&c=Nadrel&f=json&size=250";
    line.resize(200, ' ');
    return line;
}

std::string plainLine() {
    std::string line = "state=ok area=presentation albums=812 artists=301 buildMs=37 homeMs=12 snapshotMs=21 ";
    while (line.size() < 200) line += "x";
    return line;
}

void BM_RedactAuthenticatedLine(benchmark::State& state) {
    const auto line = authenticatedLine();
    for (auto _ : state) benchmark::DoNotOptimize(nadrel::redactSecrets(line));
    state.SetItemsProcessed(state.iterations());
}

void BM_RedactPlainLine(benchmark::State& state) {
    const auto line = plainLine();
    for (auto _ : state) benchmark::DoNotOptimize(nadrel::redactSecrets(line));
    state.SetItemsProcessed(state.iterations());
}

void BM_CopyLineFloor(benchmark::State& state) {
    const auto line = authenticatedLine();
    for (auto _ : state) {
        std::string copy(line);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RedactAuthenticatedLine);
BENCHMARK(BM_RedactPlainLine);
BENCHMARK(BM_CopyLineFloor);

}  // namespace

BENCHMARK_MAIN();

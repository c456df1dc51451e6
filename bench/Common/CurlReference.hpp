#pragma once

// The network floor of the HTTP benchmarks: one curl process fetching every
// request listed in a config file over one connection.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace nadrel::bench {

/// Runs `curl --config <configPath>` once; marks the benchmark as failed
/// when curl cannot start or exits with an error. Returns false on failure.
inline bool runCurlConfig(const std::string& configPath, benchmark::State& state) {
    const char* argv[] = {"curl", "--silent", "--show-error", "--config", configPath.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        state.SkipWithError("curl could not be started");
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("curl failed");
        return false;
    }
    return true;
}

}  // namespace nadrel::bench

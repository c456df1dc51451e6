#pragma once

// The entry of a plain benchmark program: an error that escapes its run is
// printed and becomes a failing exit status.
#include <cstdio>
#include <exception>

namespace nadrel::bench {

template <typename Run>
int runPrintingErrors(Run run) {
    try {
        return run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

}  // namespace nadrel::bench

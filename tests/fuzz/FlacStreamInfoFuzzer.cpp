// FLAC STREAMINFO from outside. The parser never throws; it reads a path, so
// each input is written to an anonymous in-memory file and read through
// /proc/self/fd.
#include "SorvanCore/DSD/SVCoreFLACParser.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

int memoryFile() {
    static const int fd = [] {
        const int created = ::memfd_create("flac-fuzz", 0);
        if (created < 0) std::abort();
        return created;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memoryFile();
    if (::ftruncate(fd, 0) != 0) std::abort();
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        if (n <= 0) std::abort();
        written += static_cast<std::size_t>(n);
    }
    const auto meta = sorvan::SVCoreFLACParser::parse("/proc/self/fd/" + std::to_string(fd));
    if (meta && (meta->sampleRate <= 0 || meta->totalSamples == 0)) std::abort();
    return 0;
}

#include "Platform/Paths/XdgPaths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace nadrel::paths {
namespace {

std::filesystem::path home() {
    if (const char* value = std::getenv("HOME"); value && *value) return value;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/tmp";
}

// The XDG base-directory rule: a relative value is invalid and is ignored.
std::filesystem::path base(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    return home() / fallback;
}

}  // namespace

std::filesystem::path applicationSupportDirectory() { return base("XDG_DATA_HOME", ".local/share") / "Nadrel"; }
std::filesystem::path cachesDirectory() { return base("XDG_CACHE_HOME", ".cache") / "Nadrel"; }
std::filesystem::path configDirectory() { return base("XDG_CONFIG_HOME", ".config") / "nadrel"; }

}  // namespace nadrel::paths

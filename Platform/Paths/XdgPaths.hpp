#pragma once

#include <filesystem>

namespace nadrel::paths {

/// "$XDG_DATA_HOME/Nadrel" (default "~/.local/share/Nadrel"): the
/// application-support folder of the library, connection and offline files.
std::filesystem::path applicationSupportDirectory();
/// "$XDG_CACHE_HOME/Nadrel" (default "~/.cache/Nadrel").
std::filesystem::path cachesDirectory();
/// "$XDG_CONFIG_HOME/nadrel" (default "~/.config/nadrel"): the settings file.
std::filesystem::path configDirectory();

}  // namespace nadrel::paths

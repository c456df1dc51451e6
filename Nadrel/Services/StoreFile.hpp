#pragma once

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Platform/Files/AtomicFile.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace nadrel::services {

/// Reads one JSON store file of the online services. A missing file gives
/// none. A file that exists but cannot be read or decoded is renamed aside
/// ("<name>.damaged-<UUID>") before anything can write the store again, so
/// queued stars and scrobbles are never replaced by an empty list; the line
/// "<file>=set-aside" is written in `area`.
template <typename T>
std::optional<T> loadStoreFile(const std::filesystem::path& path, const char* area) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    const auto setAside = [&](const std::string& reason) {
        const auto moved = files::moveAside(path);
        runtimeLog(area, path.filename().string() + "=set-aside reason=" + reason +
                             (moved ? " to=" + moved->filename().string() : std::string(" to=none")));
    };
    const auto text = files::readFile(path);
    if (!text) {
        setAside("unreadable");
        return std::nullopt;
    }
    try {
        return json::decode<T>(json::parse(*text), path.filename().string());
    } catch (const json::DecodingError&) {
        setAside("undecodable");
        return std::nullopt;
    }
}

}  // namespace nadrel::services

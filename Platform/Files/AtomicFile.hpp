#pragma once

#include "Platform/Errors/Error.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel::files {

/// A file-system operation failed; `code` is the errno value.
class FileError final : public Error {
public:
    FileError(std::string operation, const std::filesystem::path& path, int code);
    const std::filesystem::path& path() const noexcept { return path_; }
    int code() const noexcept { return code_; }

private:
    std::filesystem::path path_;
    int code_;
};

/// Writes `bytes` whole: a temporary file in the same folder, fsync, rename
/// over the target, fsync of the folder. A reader sees the old content or the
/// new, never a mix. Throws FileError; the old file is intact on failure.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes);

/// The file's content; none when it does not exist or cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

/// Renames a damaged file to "<name>.damaged-<UUID>" beside it so it is never
/// silently overwritten. Returns the new path, or none when nothing was moved.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& path);

/// Creates the folder and its parents. Throws FileError.
void ensureDirectory(const std::filesystem::path& path);

/// Reads a JSON store. A missing file gives none; a file that cannot be
/// parsed or decoded is moved aside, reported through `onDamaged`, and also
/// gives none.
template <typename T>
std::optional<T> loadJson(const std::filesystem::path& path,
                          const std::function<void(const std::string& reason)>& onDamaged = {}) {
    auto text = readFile(path);
    if (!text) return std::nullopt;
    try {
        return json::decode<T>(json::parse(*text), path.filename().string());
    } catch (const json::DecodingError& error) {
        moveAside(path);
        if (onDamaged) onDamaged(error.description());
        return std::nullopt;
    }
}

/// Writes a value as JSON atomically.
template <typename T>
void saveJson(const std::filesystem::path& path, const T& value) {
    writeAtomically(path, json::dump(json::encode(value)));
}

}  // namespace nadrel::files

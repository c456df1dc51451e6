#pragma once

#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace nadrel::offline {

/// One of the offline store's small JSON files ("states.json",
/// "storage-roots.json", "package-locations.json"). A file that exists but
/// cannot be read or decoded is set aside as "<name>.damaged-<UUID>" when it
/// is loaded, and again before the first write if that did not work then:
/// replacing it silently would make committed albums vanish for good.
/// Not thread-safe; the store uses it on its own queue.
class OfflineStateFile {
public:
    explicit OfflineStateFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const noexcept { return path_; }

    /// The decoded content; none when the file is missing or unusable.
    template <typename T>
    std::optional<T> load() {
        std::error_code error;
        const bool exists = std::filesystem::exists(path_, error);
        if (!exists && !error) return std::nullopt;
        if (const auto text = files::readFile(path_)) {
            try {
                return json::decode<T>(json::parse(*text), path_.filename().string());
            } catch (const json::DecodingError&) {
            }
        }
        needsSettingAside_ = true;
        setAsideIfNeeded();
        return std::nullopt;
    }

    /// Writes `bytes` whole and atomically. Throws files::FileError, also
    /// when an unusable earlier file cannot be set aside (it is kept then).
    void write(std::string_view bytes);

    template <typename T>
    void save(const T& value) {
        write(json::dump(json::encode(value)));
    }

private:
    /// True when nothing unusable is left at the path.
    bool setAsideIfNeeded() noexcept;

    std::filesystem::path path_;
    bool needsSettingAside_ = false;
};

}  // namespace nadrel::offline

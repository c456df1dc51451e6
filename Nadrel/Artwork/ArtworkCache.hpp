#pragma once

#include "Nadrel/Artwork/ArtworkCacheError.hpp"
#include "Nadrel/Artwork/ArtworkCacheKey.hpp"
#include "Nadrel/Artwork/ArtworkMemoryStore.hpp"
#include "Nadrel/Artwork/ArtworkPlaceholderError.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/SerialQueue.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace nadrel {

class ArtworkDiagnostics;

/// Covers and artist images in two tiers: the memory store and files under
/// "<caches>/Nadrel/Artwork" named by SHA-256 of the server and image
/// identifiers and the size, each with a ".rgb" sidecar holding the
/// placeholder colour; plus "missing-covers.txt", the covers the server
/// said it does not have.
///
/// Thread-safe. Image files are written atomically and independently, so
/// image work runs on the caller's thread; the missing-covers set and its
/// file change together on the cache's own serial queue.
class ArtworkCache {
public:
    using Key = ArtworkCacheKey;
    using Cover = ArtworkCover;
    using CacheError = ArtworkCacheError;
    using PlaceholderError = ArtworkPlaceholderError;

    struct DiskHit {
        ArtworkImageRef image;
        std::int64_t decodeMilliseconds = 0;
        std::optional<PlaceholderColor> color;
    };
    struct Stored {
        ArtworkImageRef image;
        std::optional<PlaceholderColor> color;
    };

    static constexpr std::string_view kMissingFilename = "missing-covers.txt";

    /// `directory` is the base folder (the user's caches folder when none);
    /// the cache lives in its "Nadrel/Artwork". Throws files::FileError when
    /// that folder cannot be created.
    ArtworkCache(std::optional<std::filesystem::path> directory, std::int64_t memoryLimit,
                 ArtworkDiagnostics& diagnostics, Clock& clock = SteadyClock::shared());
    ArtworkCache(const ArtworkCache&) = delete;
    ArtworkCache& operator=(const ArtworkCache&) = delete;

    /// sha256Hex(serverID) "." sha256Hex(imageID)
    static std::string coverIdentifier(const Cover& cover);
    /// coverIdentifier "." pixelSize ".img"
    static std::string fileName(const Key& key);
    static std::string sidecarName(const Key& key) { return fileName(key) + ".rgb"; }

    const std::filesystem::path& directory() const noexcept { return directory_; }
    ArtworkMemoryStore& memory() noexcept { return memory_; }

    /// Memory tier only; falls back to the cover's 320- and 1024-pixel
    /// entries for smaller requests.
    ArtworkImageRef memoryImage(const Key& key);
    /// Disk tier (with the same fallbacks); a hit enters the memory tier.
    std::optional<DiskHit> diskImage(const Key& key);
    /// Exactly one size from disk.
    std::optional<DiskHit> loadFromDisk(const Key& key);
    /// Shrinks, checks and writes downloaded bytes. Throws CacheError
    /// (invalidImage), PlaceholderError (noCover), files::FileError.
    Stored store(std::string_view bytes, const Key& key);

    void markMissing(const Cover& cover);
    void clearMissing(const Cover& cover);
    std::set<std::string> loadMissingCovers();
    void writeMissingCovers(const std::set<std::string>& identifiers);

    std::optional<PlaceholderColor> readPlaceholderColor(const Key& key);
    void writePlaceholderColor(const PlaceholderColor& color, const Key& key);

private:
    std::set<std::string>& missingSetOnQueue();
    void writeMissingCoversOnQueue(const std::set<std::string>& identifiers);

    std::filesystem::path directory_;
    ArtworkMemoryStore memory_;
    ArtworkDiagnostics& diagnostics_;
    Clock& clock_;
    // Touched only on queue_, which orders the set's changes with the file's.
    std::optional<std::set<std::string>> missingCovers_;
    SerialQueue queue_{"artwork-cache"};
};

}  // namespace nadrel

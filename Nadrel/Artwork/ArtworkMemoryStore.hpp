#pragma once

#include "Nadrel/Artwork/ArtworkCacheKey.hpp"
#include "Platform/Concurrency/Mutex.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace nadrel {

/// The memory tier: decoded images by cache file name with a least-recently
/// used order, and one placeholder colour per cover. Shared between the
/// cache and the view model (which reads colours on the main thread), so
/// every operation takes the one lock, and nothing else is called under it.
class ArtworkMemoryStore {
public:
    /// A limit below 1 is taken as 1.
    explicit ArtworkMemoryStore(std::int64_t limit);

    /// The image under the key; a hit becomes the most recently used.
    ArtworkImageRef image(const std::string& memoryKey);
    /// Stores (replacing an entry of the same key) and evicts the least
    /// recently used beyond the limit. Colours are never evicted.
    void insert(const std::string& memoryKey, ArtworkImageRef image);
    std::optional<PlaceholderColor> color(const std::string& coverIdentifier) const;
    void setColor(const std::string& coverIdentifier, PlaceholderColor color);

    std::int64_t limit() const noexcept { return limit_; }
    std::size_t count() const;

private:
    const std::int64_t limit_;
    mutable Mutex mutex_;
    std::unordered_map<std::string, ArtworkImageRef> images_ GUARDED_BY(mutex_);
    std::deque<std::string> order_ GUARDED_BY(mutex_);
    std::unordered_map<std::string, PlaceholderColor> colors_ GUARDED_BY(mutex_);
};

}  // namespace nadrel

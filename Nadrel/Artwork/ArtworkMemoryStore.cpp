/*
 * Holds images in a map and their keys in a deque, least recently used at the front. Both change
 * under one lock and hold the same keys, each once. A hit or an insert moves its key to the back,
 * while eviction takes from the front.
 */
#include "Nadrel/Artwork/ArtworkMemoryStore.hpp"

#include <algorithm>

namespace nadrel {

ArtworkMemoryStore::ArtworkMemoryStore(std::int64_t limit) : limit_(std::max<std::int64_t>(limit, 1)) {}

ArtworkImageRef ArtworkMemoryStore::image(const std::string& memoryKey) {
    MutexLock lock(mutex_);
    const auto found = images_.find(memoryKey);
    if (found == images_.end()) return nullptr;
    order_.erase(std::remove(order_.begin(), order_.end(), memoryKey), order_.end());
    order_.push_back(memoryKey);
    return found->second;
}

void ArtworkMemoryStore::insert(const std::string& memoryKey, ArtworkImageRef image) {
    MutexLock lock(mutex_);
    // A key left in the deque twice would let eviction of the older entry erase the image just
    // stored.
    if (images_.contains(memoryKey))
        order_.erase(std::remove(order_.begin(), order_.end(), memoryKey), order_.end());
    images_[memoryKey] = std::move(image);
    order_.push_back(memoryKey);
    // With limit 2 and order A, B, inserting C evicts A. The limit is at least 1, so the new key
    // itself survives.
    while (static_cast<std::int64_t>(order_.size()) > limit_) {
        images_.erase(order_.front());
        order_.pop_front();
    }
}

std::optional<PlaceholderColor> ArtworkMemoryStore::color(const std::string& coverIdentifier) const {
    MutexLock lock(mutex_);
    const auto found = colors_.find(coverIdentifier);
    if (found == colors_.end()) return std::nullopt;
    return found->second;
}

void ArtworkMemoryStore::setColor(const std::string& coverIdentifier, PlaceholderColor color) {
    MutexLock lock(mutex_);
    colors_[coverIdentifier] = color;
}

std::size_t ArtworkMemoryStore::count() const {
    MutexLock lock(mutex_);
    return images_.size();
}

}  // namespace nadrel

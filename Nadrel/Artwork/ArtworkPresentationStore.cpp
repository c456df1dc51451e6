/*
 * Holds the images that views show, keyed by server, image and size, with a slot for each key that
 * views can hold on to. A publish puts the image into the map, moves its key to the back of one
 * publish order and sets it on the slot; then it evicts from the front while the order is over its
 * limit. Albums and artists have separate maps but go through the same static functions, and the
 * size picks the order and limit. Reading an image does not change the order.
 */
#include "Nadrel/Artwork/ArtworkPresentationStore.hpp"

#include <algorithm>

namespace nadrel {
namespace {

// Gives null for a key with no published image, so a miss and an evicted image look the same to
// the caller.
ArtworkImageRef lookUp(const ArtworkPresentationStore::ImageMap& images, const std::string& key) {
    const auto found = images.find(key);
    return found == images.end() ? nullptr : found->second;
}

}  // namespace

ArtworkPresentationStore::ArtworkPresentationStore(std::size_t gridLimit, std::size_t detailLimit)
    : gridLimit_(gridLimit), detailLimit_(detailLimit) {}

// Server "s1", image "al-7" and size 320 give "s1|al-7|320"; without a server it is "*|al-7|320".
std::string ArtworkPresentationStore::presentationKey(const std::optional<std::string>& serverID,
                                                      const std::string& imageID, std::int64_t pixelSize) {
    return serverID.value_or("*") + "|" + imageID + "|" + std::to_string(pixelSize);
}

ArtworkImageRef ArtworkPresentationStore::albumImage(const std::optional<std::string>& serverID,
                                                     const std::string& imageID, std::int64_t pixelSize) const {
    return lookUp(albumImages_, presentationKey(serverID, imageID, pixelSize));
}

ArtworkImageRef ArtworkPresentationStore::artistImage(const std::optional<std::string>& serverID,
                                                      const std::string& imageID, std::int64_t pixelSize) const {
    return lookUp(artistImages_, presentationKey(serverID, imageID, pixelSize));
}

std::shared_ptr<ArtworkPresentationStore::Slot> ArtworkPresentationStore::albumSlot(
    const std::optional<std::string>& serverID, const std::string& imageID, std::int64_t pixelSize) {
    return slot(presentationKey(serverID, imageID, pixelSize), albumSlots_);
}

std::shared_ptr<ArtworkPresentationStore::Slot> ArtworkPresentationStore::artistSlot(
    const std::optional<std::string>& serverID, const std::string& imageID, std::int64_t pixelSize) {
    return slot(presentationKey(serverID, imageID, pixelSize), artistSlots_);
}

std::shared_ptr<ArtworkPresentationStore::Slot> ArtworkPresentationStore::slot(const std::string& key,
                                                                               SlotMap& slots) {
    auto& stored = slots[key];
    if (!stored) stored = std::make_shared<Slot>();
    return stored;
}

void ArtworkPresentationStore::publish(const ArtworkImageRef& image, const std::string& key, Slot& slot,
                                       SlotMap& slots, ImageMap& images, Order& order, std::size_t limit) {
    if (const auto current = images.find(key); current != images.end() && current->second == image) return;
    // The key leaves its old place first, so it stands in the order once; a duplicate would count
    // twice against the limit.
    order.erase(std::remove(order.begin(), order.end(), key), order.end());
    order.push_back(key);
    images[key] = image;
    slot.setImage(image);
    // The new key can be evicted too: with limit 32, 32 older keys owned and the new one unowned,
    // the search reaches the new key and clears it again.
    while (order.size() > limit) {
        const auto unowned = std::find_if(order.begin(), order.end(), [&](const std::string& candidate) {
            return ArtworkPresentationStore::slot(candidate, slots)->owners() == 0;
        });
        // Every key is on screen: the order stays over its limit for now.
        if (unowned == order.end()) return;
        // Copied before the erase, which destroys the string the iterator points to.
        const std::string evicted = *unowned;
        order.erase(unowned);
        images.erase(evicted);
        // The slot stays in its map and is only emptied, so a later publish under this key reaches
        // holders of the same slot.
        ArtworkPresentationStore::slot(evicted, slots)->setImage(nullptr);
    }
}

void ArtworkPresentationStore::publishAlbum(const ArtworkImageRef& image, const std::optional<std::string>& serverID,
                                            const std::string& imageID, std::int64_t pixelSize) {
    const auto key = presentationKey(serverID, imageID, pixelSize);
    const bool grid = pixelSize == kGridPixelSize;
    // Both sizes share one image map without clashing, since the size is part of the key.
    publish(image, key, *slot(key, albumSlots_), albumSlots_, albumImages_, grid ? albumGridOrder_ : albumDetailOrder_,
            grid ? gridLimit_ : detailLimit_);
}

void ArtworkPresentationStore::publishArtist(const ArtworkImageRef& image, const std::optional<std::string>& serverID,
                                             const std::string& imageID, std::int64_t pixelSize) {
    const auto key = presentationKey(serverID, imageID, pixelSize);
    const bool grid = pixelSize == kGridPixelSize;
    publish(image, key, *slot(key, artistSlots_), artistSlots_, artistImages_,
            grid ? artistGridOrder_ : artistDetailOrder_, grid ? gridLimit_ : detailLimit_);
}

}  // namespace nadrel

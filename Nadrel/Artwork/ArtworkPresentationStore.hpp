#pragma once

#include "Nadrel/Artwork/ArtworkCacheKey.hpp"
#include "Nadrel/Artwork/ArtworkPresentationSlot.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace nadrel {

/// The main thread's table of artwork ready to show. Albums and artists
/// each keep their published images with two least-recently-published
/// orders, grid thumbnails (320 pixels, at most 256) and every other size
/// (at most 32), and forget the oldest beyond those limits, but never an
/// image a view on screen shows. Slots, once made, live as long as the
/// store. Main thread only; no Qt here, the view bridge adapts it.
class ArtworkPresentationStore {
public:
    using Slot = ArtworkPresentationSlot;
    using SlotMap = std::unordered_map<std::string, std::shared_ptr<Slot>>;
    using ImageMap = std::unordered_map<std::string, ArtworkImageRef>;
    using Order = std::deque<std::string>;

    static constexpr std::int64_t kGridPixelSize = 320;

    explicit ArtworkPresentationStore(std::size_t gridLimit = 256, std::size_t detailLimit = 32);

    /// server "|" image "|" size, with "*" for an absent server.
    static std::string presentationKey(const std::optional<std::string>& serverID, const std::string& imageID,
                                       std::int64_t pixelSize);

    ArtworkImageRef albumImage(const std::optional<std::string>& serverID, const std::string& imageID,
                               std::int64_t pixelSize) const;
    ArtworkImageRef artistImage(const std::optional<std::string>& serverID, const std::string& imageID,
                                std::int64_t pixelSize) const;
    std::shared_ptr<Slot> albumSlot(const std::optional<std::string>& serverID, const std::string& imageID,
                                    std::int64_t pixelSize);
    std::shared_ptr<Slot> artistSlot(const std::optional<std::string>& serverID, const std::string& imageID,
                                     std::int64_t pixelSize);

    /// The slot under the key, made when absent.
    static std::shared_ptr<Slot> slot(const std::string& key, SlotMap& slots);
    /// Publishes `image` under `key` into the given maps and order, then
    /// evicts the oldest unowned keys beyond `limit`. Republishing the same
    /// image object changes nothing.
    static void publish(const ArtworkImageRef& image, const std::string& key, Slot& slot, SlotMap& slots,
                        ImageMap& images, Order& order, std::size_t limit);

    /// publish() into the album (or artist) maps and the order and limit
    /// of the key's surface (grid for 320 pixels, detail otherwise).
    void publishAlbum(const ArtworkImageRef& image, const std::optional<std::string>& serverID,
                      const std::string& imageID, std::int64_t pixelSize);
    void publishArtist(const ArtworkImageRef& image, const std::optional<std::string>& serverID,
                       const std::string& imageID, std::int64_t pixelSize);

    const Order& albumGridOrder() const noexcept { return albumGridOrder_; }
    const Order& albumDetailOrder() const noexcept { return albumDetailOrder_; }
    const Order& artistGridOrder() const noexcept { return artistGridOrder_; }
    const Order& artistDetailOrder() const noexcept { return artistDetailOrder_; }

private:
    ImageMap albumImages_;
    ImageMap artistImages_;
    SlotMap albumSlots_;
    SlotMap artistSlots_;
    Order albumGridOrder_;
    Order albumDetailOrder_;
    Order artistGridOrder_;
    Order artistDetailOrder_;
    std::size_t gridLimit_;
    std::size_t detailLimit_;
};

}  // namespace nadrel

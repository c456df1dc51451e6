#pragma once

#include "Nadrel/Artwork/ArtworkCacheKey.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace nadrel {

/// One image at one size as the views show it: the picture when it is
/// ready, the placeholder colour until then, and how many views on screen
/// show it (those are never evicted). Main thread only; the view bridge
/// observes it and redraws on every change of the picture or the colour.
class ArtworkPresentationSlot {
public:
    using Observer = std::function<void()>;

    const ArtworkImageRef& image() const noexcept { return image_; }
    void setImage(ArtworkImageRef image);
    const std::optional<PlaceholderColor>& placeholderColor() const noexcept { return placeholderColor_; }
    void setPlaceholderColor(std::optional<PlaceholderColor> color);

    /// Views currently on screen for this slot; never below 0.
    std::int64_t owners() const noexcept { return owners_; }
    void addOwner() noexcept { ++owners_; }
    void removeOwner() noexcept { owners_ = owners_ > 0 ? owners_ - 1 : 0; }

    /// Called after every change of the picture or the colour. Returns an
    /// id for removeObserver.
    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t id);

private:
    void notify();

    ArtworkImageRef image_;
    std::optional<PlaceholderColor> placeholderColor_;
    std::int64_t owners_ = 0;
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextObserver_ = 0;
};

}  // namespace nadrel

/*
 * Stores the picture and the placeholder colour and calls the observers after each set, even when
 * the value is unchanged.
 */
#include "Nadrel/Artwork/ArtworkPresentationSlot.hpp"

#include <vector>

namespace nadrel {

void ArtworkPresentationSlot::setImage(ArtworkImageRef image) {
    image_ = std::move(image);
    notify();
}

void ArtworkPresentationSlot::setPlaceholderColor(std::optional<PlaceholderColor> color) {
    placeholderColor_ = color;
    notify();
}

std::uint64_t ArtworkPresentationSlot::addObserver(Observer observer) {
    // Ids start at 1 and rise, so the map calls observers in the order they were added.
    const auto id = ++nextObserver_;
    observers_.emplace(id, std::move(observer));
    return id;
}

void ArtworkPresentationSlot::removeObserver(std::uint64_t id) { observers_.erase(id); }

void ArtworkPresentationSlot::notify() {
    // A copy, so an observer may remove itself while being called.
    std::vector<Observer> current;
    // An observer removed during a round is still called in it; one added waits for the next.
    for (const auto& [id, observer] : observers_) current.push_back(observer);
    for (const auto& observer : current) observer();
}

}  // namespace nadrel

/*
 * Tracks the end row's visibility and the running load; a true result obliges the caller to load
 * and later report loadFinished.
 */
#include "Nadrel/Presenters/NextPageRowState.hpp"

namespace nadrel {

bool NextPageRowState::start(std::size_t itemCount) noexcept {
    loading_ = true;
    countAtStart_ = itemCount;
    return true;
}

bool NextPageRowState::visibilityChanged(bool visible, std::size_t itemCount) noexcept {
    visible_ = visible;
    if (!visible || loading_) return false;
    return start(itemCount);
}

bool NextPageRowState::loadFinished(std::size_t itemCount) noexcept {
    if (!loading_) return false;
    loading_ = false;
    // After a start at 50 items, 100 items start another load, while 50 wait for the next
    // visibility report.
    if (visible_ && itemCount > countAtStart_) return start(itemCount);
    return false;
}

}  // namespace nadrel

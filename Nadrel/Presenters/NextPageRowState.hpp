#pragma once

#include <cstddef>

namespace nadrel {

/// When the row at the end of a paged list asks for the next page: one load
/// at a time, started when the row comes into view. A load that leaves the
/// row on screen and added items starts the next one, since no change of
/// visibility would ever come to ask for it; a load that added nothing
/// stops, so a list without more pages does not load for ever. Pure; main
/// thread.
class NextPageRowState {
public:
    /// Whether to start a load now.
    bool visibilityChanged(bool visible, std::size_t itemCount) noexcept;
    /// The running load returned; whether to start the next one.
    bool loadFinished(std::size_t itemCount) noexcept;

    bool isLoading() const noexcept { return loading_; }
    bool isVisible() const noexcept { return visible_; }

private:
    bool start(std::size_t itemCount) noexcept;

    bool visible_ = false;
    bool loading_ = false;
    std::size_t countAtStart_ = 0;
};

}  // namespace nadrel

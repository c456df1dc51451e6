/*
 * Ties a pixel buffer to its dimensions at construction, which pixel() relies on for its unchecked
 * offsets, and scans the alpha bytes.
 */
#include "Platform/Image/Image.hpp"

#include <stdexcept>

namespace nadrel::image {

Image::Image(int width, int height, std::vector<std::uint8_t> rgba)
    : width_(width), height_(height), rgba_(std::move(rgba)) {
    // Signs are tested first, since a negative size would convert to a huge one.
    if (width <= 0 || height <= 0 ||
        rgba_.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw std::invalid_argument("image buffer does not match its size");
}

bool Image::hasTransparency() const noexcept {
    for (std::size_t i = 3; i < rgba_.size(); i += 4)
        if (rgba_[i] != 255) return true;
    return false;
}

}  // namespace nadrel::image

#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace nadrel::image {

/// A decoded picture: 8-bit RGBA, straight (not premultiplied) alpha, rows
/// top to bottom without padding. Fully opaque formats carry alpha 255.
class Image {
public:
    /// Throws std::invalid_argument when the buffer does not hold exactly
    /// width x height x 4 bytes or a dimension is not positive.
    Image(int width, int height, std::vector<std::uint8_t> rgba);

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    std::span<const std::uint8_t> rgba() const noexcept { return rgba_; }
    std::span<std::uint8_t> mutableRGBA() noexcept { return rgba_; }
    /// The four bytes of one pixel; x and y must be inside the picture.
    const std::uint8_t* pixel(int x, int y) const noexcept {
        return rgba_.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                               static_cast<std::size_t>(x)) * 4;
    }
    bool hasTransparency() const noexcept;

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> rgba_;
};

}  // namespace nadrel::image

#pragma once

// The PNG and WebP decoders as they were before fitted decoding: the whole
// picture through libpng's png_image or libwebp's one-call RGBA decoding,
// then the area resize to the fitted size. The reference for the pixels of
// the fitted decoders, and for their time and memory.

#include "Platform/Image/ImageCodec.hpp"

#include <png.h>
#include <webp/decode.h>

#include <cstring>
#include <optional>
#include <string>

namespace nadrel::testing {

/// A 1 x 1 clear picture when the bytes do not decode.
inline image::Image wholePictureDecode(const std::string& bytes, int maxPixelSize) {
    std::optional<image::Image> whole;
    if (bytes.size() > 4 && bytes.substr(1, 3) == "PNG") {
        png_image png;
        std::memset(&png, 0, sizeof png);
        png.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0)
            return image::Image(1, 1, {0, 0, 0, 0});
        png.format = PNG_FORMAT_RGBA;
        std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
        if (png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr) == 0)
            return image::Image(1, 1, {0, 0, 0, 0});
        whole.emplace(static_cast<int>(png.width), static_cast<int>(png.height), std::move(pixels));
    } else {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        int width = 0, height = 0;
        if (!WebPGetInfo(data, bytes.size(), &width, &height)) return image::Image(1, 1, {0, 0, 0, 0});
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        if (!WebPDecodeRGBAInto(data, bytes.size(), pixels.data(), pixels.size(), width * 4))
            return image::Image(1, 1, {0, 0, 0, 0});
        whole.emplace(width, height, std::move(pixels));
    }
    const auto [w, h] = image::fittedSize(whole->width(), whole->height(), maxPixelSize);
    return image::resize(*whole, w, h);
}

}  // namespace nadrel::testing

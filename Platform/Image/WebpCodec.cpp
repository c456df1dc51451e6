#include "Platform/Image/ImageCodecInternal.hpp"

#include "Platform/Image/ImageError.hpp"

#include <webp/decode.h>

namespace nadrel::image::detail {
namespace {

const std::uint8_t* bytesOf(std::string_view bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

}  // namespace

std::optional<ImageHeader> webpHeader(std::string_view bytes) noexcept {
    int width = 0, height = 0;
    if (!WebPGetInfo(bytesOf(bytes), bytes.size(), &width, &height) || width <= 0 || height <= 0) return std::nullopt;
    return ImageHeader{ImageFormat::webp, width, height};
}

Image decodeWebp(std::string_view bytes, const ImageHeader& header) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.height) *
                                     4);
    if (!WebPDecodeRGBAInto(bytesOf(bytes), bytes.size(), pixels.data(), pixels.size(), header.width * 4))
        throw ImageError::damaged();
    return Image(header.width, header.height, std::move(pixels));
}

}  // namespace nadrel::image::detail

// The final resize through libswscale.
#include "Platform/Image/ImageCodec.hpp"

#include "Platform/Image/ImageError.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

#include <memory>

namespace nadrel::image {
namespace {

struct SwsDeleter {
    void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};
using SwsHandle = std::unique_ptr<SwsContext, SwsDeleter>;

}  // namespace

std::pair<int, int> fittedSize(int width, int height, int maxPixelSize) noexcept {
    // A limit of zero or less means no limit. Past this line the longer edge exceeds a positive
    // limit, so neither division below can divide by zero.
    if (maxPixelSize <= 0 || (width <= maxPixelSize && height <= maxPixelSize)) return {width, height};
    if (width >= height) {
        // Half the divisor is added to round to the nearest pixel: 1000 x 667 into 100 gives
        // (66,700 + 500) / 1000 = 67. The product is taken in 64 bits so that large edges do not
        // overflow.
        const auto h = static_cast<int>((static_cast<std::int64_t>(height) * maxPixelSize + width / 2) / width);
        // A thin strip can round to nothing: 5000 x 1 into 100 gives (100 + 2500) / 5000 = 0,
        // which becomes 1.
        return {maxPixelSize, h < 1 ? 1 : h};
    }
    const auto w = static_cast<int>((static_cast<std::int64_t>(width) * maxPixelSize + height / 2) / height);
    return {w < 1 ? 1 : w, maxPixelSize};
}

Image resize(const Image& image, int width, int height) {
    if (width == image.width() && height == image.height()) return image;
    // Growth on even one edge selects bicubic.
    const bool shrinking = width <= image.width() && height <= image.height();
    SwsHandle context(sws_getContext(image.width(), image.height(), AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_RGBA,
                                     shrinking ? SWS_AREA : SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!context) throw ImageError::encodingFailed();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const std::uint8_t* const srcPlanes[] = {image.rgba().data()};
    const int srcStrides[] = {image.width() * 4};
    std::uint8_t* const dstPlanes[] = {out.data()};
    const int dstStrides[] = {width * 4};
    // sws_scale returns the number of rows written, so any other count means an incomplete
    // picture.
    if (sws_scale(context.get(), srcPlanes, srcStrides, 0, image.height(), dstPlanes, dstStrides) != height)
        throw ImageError::encodingFailed();
    return Image(width, height, std::move(out));
}

}  // namespace nadrel::image

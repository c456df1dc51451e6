// WebP through libwebp's advanced decoding interface, which scales while it
// decodes. A lossy picture without alpha is decoded by rows of macroblocks
// into the scaler, so memory follows the output; a lossless picture, or one
// with an alpha plane, is held whole inside libwebp (up to five bytes per
// stored pixel) whatever the output, so those have their own pixel cap.
#include "Platform/Image/ImageCodecInternal.hpp"

#include "Platform/Image/ExifOrientation.hpp"
#include "Platform/Image/ImageError.hpp"

#include <webp/decode.h>

namespace nadrel::image::detail {
namespace {

const std::uint8_t* bytesOf(std::string_view bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

constexpr int kLossyFormat = 1;  // WebPBitstreamFeatures::format: 0 mixed, 1 lossy, 2 lossless

}  // namespace

std::optional<ImageHeader> webpHeader(std::string_view bytes) noexcept {
    int width = 0, height = 0;
    if (!WebPGetInfo(bytesOf(bytes), bytes.size(), &width, &height) || width <= 0 || height <= 0) return std::nullopt;
    return ImageHeader{ImageFormat::webp, width, height};
}

Image decodeWebp(std::string_view bytes, const ImageHeader& header, const DecodeOptions& options) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw ImageError::damaged();
    if (WebPGetFeatures(bytesOf(bytes), bytes.size(), &config.input) != VP8_STATUS_OK ||
        config.input.width != header.width || config.input.height != header.height)
        throw ImageError::damaged();
    const bool heldWhole = config.input.format != kLossyFormat || config.input.has_alpha != 0;
    if (heldWhole && static_cast<std::int64_t>(header.width) * header.height > kMaxWholeFrameWebpPixels)
        throw ImageError::tooManyPixels();

    const auto [width, height] = fittedSize(header.width, header.height, options.maxPixelSize);
    if (width != header.width || height != header.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = width;
        config.options.scaled_height = height;
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.data();
    config.output.u.RGBA.stride = width * 4;
    config.output.u.RGBA.size = pixels.size();
    const VP8StatusCode status = WebPDecode(bytesOf(bytes), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) throw ImageError::damaged();
    Image image(width, height, std::move(pixels));
    if (options.applyOrientation) image = applyOrientation(image, webpExifOrientation(bytes));
    return image;
}

}  // namespace nadrel::image::detail

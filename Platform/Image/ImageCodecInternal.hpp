#pragma once

// Per-format entry points behind ImageCodec.hpp; no library header here.
#include "Platform/Image/ImageCodec.hpp"

namespace nadrel::image::detail {

std::optional<ImageHeader> jpegHeader(std::string_view bytes) noexcept;
std::optional<ImageHeader> pngHeader(std::string_view bytes) noexcept;
std::optional<ImageHeader> webpHeader(std::string_view bytes) noexcept;

/// Each fits the picture to options.maxPixelSize while it decodes (JPEG at a
/// DCT scale, PNG by box reduction of each row as it arrives, WebP by
/// libwebp's scaling), then turns it upright when asked. The header was
/// checked against the pixel cap.
Image decodeJpeg(std::string_view bytes, const ImageHeader& header, const DecodeOptions& options);
Image decodePng(std::string_view bytes, const ImageHeader& header, const DecodeOptions& options);
Image decodeWebp(std::string_view bytes, const ImageHeader& header, const DecodeOptions& options);

std::string encodeJpegImage(const Image& image, int quality);
std::string encodePngImage(const Image& image);

}  // namespace nadrel::image::detail

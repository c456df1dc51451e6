#pragma once

#include "Platform/Image/Image.hpp"

#include <string_view>

namespace nadrel::image {

/// The EXIF orientation tag (0x0112) of a JPEG file: 1 (as stored) to 8.
/// Reads only the APP1 "Exif" segments before the first scan; every offset
/// and count in the TIFF structure is checked against the segment, so a
/// damaged or hostile header gives 1, never a read outside the bytes.
int jpegExifOrientation(std::string_view jpegBytes) noexcept;

/// The same tag from a PNG's eXIf chunk, found wherever it sits among the
/// chunks; 1 when there is none or it is damaged.
int pngExifOrientation(std::string_view pngBytes) noexcept;

/// The same tag from a WebP's EXIF chunk (extended format); 1 when there is
/// none or it is damaged.
int webpExifOrientation(std::string_view webpBytes) noexcept;

/// The picture turned upright for an EXIF orientation (1 to 8; any other
/// value leaves it as it is). Orientations 5 to 8 swap width and height.
Image applyOrientation(const Image& image, int orientation);

}  // namespace nadrel::image

#pragma once

#include "Platform/Image/Image.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel::image {

enum class ImageFormat { jpeg, png, webp };

/// What the header says, before any pixel is decoded. The size is the
/// stored one, before an EXIF orientation is applied.
struct ImageHeader {
    ImageFormat format = ImageFormat::jpeg;
    int width = 0;
    int height = 0;
};

/// Pictures from outside are refused above this many pixels before any
/// buffer is allocated for them (a 12,000 x 12,000 picture is far beyond
/// any cover art, and decoding it would take 576 MB).
inline constexpr std::int64_t kDefaultMaxPixels = 100'000'000;

struct DecodeOptions {
    /// The longest edge of the result; 0 keeps the full size. A picture that
    /// is already smaller is never enlarged. JPEG pictures are decoded at
    /// the smallest DCT scale that still covers the size and then resized.
    int maxPixelSize = 0;
    /// Header size checked against this before decoding.
    std::int64_t maxPixels = kDefaultMaxPixels;
    /// Turn JPEG pictures upright by their EXIF orientation.
    bool applyOrientation = true;
};

/// The format and stored size from the header; none when the bytes are not
/// a JPEG, PNG or WebP picture or the header is damaged.
std::optional<ImageHeader> readHeader(std::string_view bytes) noexcept;

/// Decodes a JPEG, PNG (alpha kept) or WebP picture. Throws ImageError
/// (unrecognizedFormat, damaged, tooManyPixels); never reads outside the
/// bytes.
Image decode(std::string_view bytes, const DecodeOptions& options = {});

/// The size that fits `width` x `height` inside a square of `maxPixelSize`
/// with the aspect ratio kept (each edge at least 1), or the size itself
/// when it already fits.
std::pair<int, int> fittedSize(int width, int height, int maxPixelSize) noexcept;

/// Resizes with libswscale's area filter (bicubic when enlarging).
/// Throws ImageError::encodingFailed when the scaler cannot be set up.
Image resize(const Image& image, int width, int height);

/// Baseline JPEG, 4:2:0, at `quality` 1...100. Transparent pixels are
/// composited over black, as JPEG has no alpha. Throws ImageError.
std::string encodeJpeg(const Image& image, int quality);

/// 8-bit RGBA PNG. Throws ImageError.
std::string encodePng(const Image& image);

}  // namespace nadrel::image

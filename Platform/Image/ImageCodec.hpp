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
/// buffer is allocated for them. A 12,000 x 12,000 picture is far beyond
/// any cover art. A fitted decode's memory follows its output, not the
/// stored size, so this cap bounds the time spent reading rows, and the
/// memory of a decode at full size.
inline constexpr std::int64_t kDefaultMaxPixels = 100'000'000;

/// Lossless WebP pictures and those with an alpha plane are held whole by
/// libwebp while it decodes (up to five bytes per stored pixel, 50 MB here),
/// however small the output; above this they are refused as tooManyPixels.
/// A lossy WebP without alpha decodes in rows and has only the cap above.
inline constexpr std::int64_t kMaxWholeFrameWebpPixels = 10'000'000;

struct DecodeOptions {
    /// The longest edge of the result; 0 keeps the full size. A picture that
    /// is already smaller is never enlarged. The picture shrinks while it is
    /// decoded, so memory follows this size rather than the stored one: JPEG
    /// at the smallest DCT scale that still covers the size, PNG rows by the
    /// largest whole box factor that does, then a final area resize; WebP
    /// through libwebp's own scaling.
    int maxPixelSize = 0;
    /// Header size checked against this before decoding.
    std::int64_t maxPixels = kDefaultMaxPixels;
    /// Turn the picture upright by its EXIF orientation (JPEG APP1 segment,
    /// PNG eXIf chunk, WebP EXIF chunk).
    bool applyOrientation = true;
};

/// The format and stored size from the header; none when the bytes are not
/// a JPEG, PNG or WebP picture or the header is damaged.
std::optional<ImageHeader> readHeader(std::string_view bytes) noexcept;

/// Decodes a JPEG, PNG (alpha kept) or WebP picture. Throws ImageError
/// (unrecognizedFormat, damaged, tooManyPixels); never reads outside the
/// bytes. PNG pixels are the ones libpng's simplified interface gives for
/// 8-bit RGBA (sRGB output gamma).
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

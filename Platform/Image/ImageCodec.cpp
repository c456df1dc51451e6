/*
 * Routes picture bytes to the JPEG, PNG or WebP code by their leading signature and hands encoding
 * to the matching per-format function. A decode checks the signature, reads the header, compares
 * the announced pixel count with the cap and only then calls the format's decoder. Nothing is kept
 * between calls.
 */
#include "Platform/Image/ImageCodec.hpp"

#include "Platform/Image/ImageCodecInternal.hpp"
#include "Platform/Image/ImageError.hpp"

namespace nadrel::image {
namespace {

std::optional<ImageFormat> sniff(std::string_view bytes) noexcept {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return ImageFormat::jpeg;
    if (bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1A\n") return ImageFormat::png;
    // Bytes 4 to 7 hold the RIFF size, which differs per file, so only the tags around it are
    // compared.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return ImageFormat::webp;
    return std::nullopt;
}

}  // namespace

std::optional<ImageHeader> readHeader(std::string_view bytes) noexcept {
    const auto format = sniff(bytes);
    if (!format) return std::nullopt;
    switch (*format) {
        case ImageFormat::jpeg: return detail::jpegHeader(bytes);
        case ImageFormat::png: return detail::pngHeader(bytes);
        case ImageFormat::webp: return detail::webpHeader(bytes);
    }
    return std::nullopt;
}

Image decode(std::string_view bytes, const DecodeOptions& options) {
    // Checked apart from readHeader, whose empty result cannot tell an unknown format from a
    // broken header.
    if (!sniff(bytes)) throw ImageError::unrecognizedFormat();
    const auto header = readHeader(bytes);
    if (!header) throw ImageError::damaged();
    // Widened before multiplying: 50,000 x 50,000 is 2,500,000,000, more than a 32-bit int holds.
    if (static_cast<std::int64_t>(header->width) * header->height > options.maxPixels)
        throw ImageError::tooManyPixels();
    switch (header->format) {
        case ImageFormat::jpeg: return detail::decodeJpeg(bytes, *header, options);
        case ImageFormat::png: return detail::decodePng(bytes, *header, options);
        case ImageFormat::webp: return detail::decodeWebp(bytes, *header, options);
    }
    throw ImageError::unrecognizedFormat();
}

std::string encodeJpeg(const Image& image, int quality) {
    if (quality < 1 || quality > 100) throw ImageError::encodingFailed();
    return detail::encodeJpegImage(image, quality);
}

std::string encodePng(const Image& image) { return detail::encodePngImage(image); }

}  // namespace nadrel::image

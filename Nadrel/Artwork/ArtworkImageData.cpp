/*
 * Turns received picture bytes into what is stored and shown: the header decides whether the
 * picture fits, a thumbnail is decoded, and a replacement is encoded only when the picture is too
 * large or carries too many bytes. The thumbnail then feeds the average colour, whose spread also
 * helps decide whether a small picture counts as blank. Placeholder colours become six-digit text
 * and are read back by a matching parser. No state is kept between calls.
 */
#include "Nadrel/Artwork/ArtworkImageData.hpp"

#include "Platform/Errors/Error.hpp"
#include "Platform/Image/ImageCodec.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nadrel {

// Widened to 64 bits before multiplying, so large dimensions do not overflow int; negative ones
// count as 0. For 100 x 100 the limit is 40,000 + 65,536 = 105,536 bytes.
std::uint64_t artworkKeptBytesLimit(int width, int height) noexcept {
    return 4 * static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0)) +
           kArtworkKeptBytesAllowance;
}

PreparedArtwork prepareArtworkData(std::string_view bytes, std::int64_t maxPixelSize) {
    PreparedArtwork prepared;
    if (maxPixelSize <= 0 || bytes.empty()) return prepared;
    const auto header = image::readHeader(bytes);
    if (!header) return prepared;
    const bool needsResize = header->width > maxPixelSize || header->height > maxPixelSize;
    // The cap keeps the narrowing to int in range however large a size the caller asks for.
    const int requested = static_cast<int>(std::min<std::int64_t>(maxPixelSize, 1 << 20));
    const int target = needsResize ? requested : kColorThumbnailSize;
    try {
        auto thumbnail = std::make_shared<const image::Image>(image::decode(bytes, {.maxPixelSize = target}));
        prepared.thumbnail = thumbnail;
        if (!needsResize) {
            if (bytes.size() > artworkKeptBytesLimit(header->width, header->height)) {
                // More than the picture can need: a lossless copy of its
                // pixels, upright, without the rest. Decoded as the cache
                // decodes a picture that fits, so bytes this refuses are
                // refused there too and never kept whole.
                prepared.replacement = image::encodePng(image::decode(bytes, {.maxPixelSize = requested}));
            }
            return prepared;
        }
        // A separate try, so a failed JPEG encoding does not lose the thumbnail already made. The
        // flag is set after the encoding, so on failure the result still says the received bytes
        // stand.
        try {
            prepared.replacement = image::encodeJpeg(*thumbnail, kArtworkJpegQuality);
            prepared.resized = true;
        } catch (const Error&) {
            // The picture is still usable as received.
        }
    } catch (const Error&) {
        // Undecodable or beyond the pixel cap: keep the bytes, no thumbnail.
    }
    return prepared;
}

std::optional<AverageColor> averageColor(const image::Image& picture) {
    constexpr int kSide = 32;
    std::int64_t sum[3] = {0, 0, 0};
    int minimum[3] = {255, 255, 255}, maximum[3] = {0, 0, 0};
    for (int y = 0; y < kSide; ++y) {
        // Nearest neighbour (no interpolation), sampled at pixel centres.
        const int sy = std::min(picture.height() - 1, (2 * y + 1) * picture.height() / (2 * kSide));
        for (int x = 0; x < kSide; ++x) {
            // The factor 2x + 1 aims at the middle of each of the 32 cells: for a width of 64, x =
            // 0 reads column 1 and x = 31 reads column 63. Narrower pictures repeat columns.
            const int sx = std::min(picture.width() - 1, (2 * x + 1) * picture.width() / (2 * kSide));
            const auto* p = picture.pixel(sx, sy);
            for (int c = 0; c < 3; ++c) {
                // Adding 127 before dividing rounds to nearest: 201 at alpha 128 gives 25,855 /
                // 255 = 101, where plain division would give 100.
                const int value = (p[c] * p[3] + 127) / 255;  // premultiplied
                sum[c] += value;
                minimum[c] = std::min(minimum[c], value);
                maximum[c] = std::max(maximum[c], value);
            }
        }
    }
    constexpr double kPixels = kSide * kSide;
    AverageColor result;
    result.color = {static_cast<double>(sum[0]) / kPixels / 255.0, static_cast<double>(sum[1]) / kPixels / 255.0,
                    static_cast<double>(sum[2]) / kPixels / 255.0};
    // The widest single channel counts, not the sum, so a flat picture of any strong colour still
    // has spread 0.
    for (int c = 0; c < 3; ++c) result.spread = std::max(result.spread, maximum[c] - minimum[c]);
    return result;
}

bool isBlankArtwork(std::string_view preparedBytes, const ArtworkImageRef& thumbnail) {
    // The size test comes first, so larger pictures skip the sampling; without a thumbnail nothing
    // is called blank.
    if (!thumbnail || preparedBytes.size() > kBlankArtworkMaxBytes) return false;
    const auto average = averageColor(*thumbnail);
    return average && average->spread < kBlankArtworkSpread;
}

std::string placeholderColorHex(const PlaceholderColor& color) {
    // For example, 0.5 becomes 127.5, rounds to 128 and prints as 80.
    auto component = [](double value) {
        return static_cast<int>(std::clamp(std::round(std::clamp(value, 0.0, 1.0) * 255.0), 0.0, 255.0));
    };
    // Each component is at most 255 and so takes two digits; six digits and the terminator fit.
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", component(color.red), component(color.green),
                  component(color.blue));
    return text;
}

std::optional<PlaceholderColor> parsePlaceholderColor(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    // Exactly six characters must remain, so a leading # or a three-digit form is refused.
    if (text.size() != 6) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    // Red sits in the top byte of the 24 bits: FF8000 gives 1.0, 128 / 255 and 0.
    return PlaceholderColor{((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0};
}

}  // namespace nadrel

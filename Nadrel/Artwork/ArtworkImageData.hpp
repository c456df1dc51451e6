#pragma once

#include "Nadrel/Artwork/ArtworkCacheKey.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nadrel {

/// Pictures up to this many bytes may be the server's blank placeholder;
/// 1,500 bytes and more are always taken as real covers.
inline constexpr std::size_t kBlankArtworkMaxBytes = 1499;
/// A channel spread below this over the 32 x 32 rendering is "blank".
inline constexpr int kBlankArtworkSpread = 48;
inline constexpr int kArtworkJpegQuality = 82;
/// Edge of the small picture made only for the placeholder colour.
inline constexpr int kColorThumbnailSize = 64;
/// What a picture that fits may carry beyond 4 bytes per decoded pixel and
/// still be kept as received: headers, metadata, an ICC profile.
inline constexpr std::size_t kArtworkKeptBytesAllowance = 64 * 1024;

/// The most bytes a picture of `width` x `height` is kept at as received.
std::uint64_t artworkKeptBytesLimit(int width, int height) noexcept;

struct PreparedArtwork {
    /// What to store instead of the received bytes: a JPEG re-encoded to
    /// the size, or a PNG of a picture that fits but came with more bytes
    /// than it needs. None when the received bytes are kept as they are, so
    /// a large reply is never copied.
    std::optional<std::string> replacement;
    /// Upright picture at the requested size when it had to shrink, else a
    /// picture of at most 64 pixels for the colour; none when undecodable.
    ArtworkImageRef thumbnail;
    bool resized = false;

    /// The bytes to store for `received`, the bytes this was prepared from.
    std::string_view bytes(std::string_view received) const noexcept {
        return replacement ? std::string_view(*replacement) : received;
    }
};

/// Fits the picture to `maxPixelSize` (longer edge) and re-encodes it as
/// JPEG at quality 0.82 when it is larger. A picture that fits keeps its
/// bytes unless they pass `artworkKeptBytesLimit`; then it is re-encoded
/// as a PNG of the same pixels, so what came after or inside it is not
/// kept. Undecodable or oversized (pixel cap) bytes come back unchanged
/// without a thumbnail. Never throws for bad input.
PreparedArtwork prepareArtworkData(std::string_view bytes, std::int64_t maxPixelSize);

struct AverageColor {
    PlaceholderColor color;
    /// Largest (maximum - minimum) over the three channels, 0...255.
    int spread = 0;
};

/// The mean of a 32 x 32 nearest-neighbour rendering with premultiplied
/// alpha (transparent pixels count as black).
std::optional<AverageColor> averageColor(const image::Image& picture);

/// The server's stand-in for a cover it does not have: a small (at most
/// 1,499 bytes), nearly uniform picture.
bool isBlankArtwork(std::string_view preparedBytes, const ArtworkImageRef& thumbnail);

/// Six upper-case hexadecimal digits, components rounded half away from zero.
std::string placeholderColorHex(const PlaceholderColor& color);
/// Six hexadecimal digits (either case) after trimming white space; none
/// for anything else.
std::optional<PlaceholderColor> parsePlaceholderColor(std::string_view text);

}  // namespace nadrel

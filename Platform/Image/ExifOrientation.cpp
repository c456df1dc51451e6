/*
 * Finds the orientation tag by walking the chunks or segments of a PNG, WebP or JPEG file to its
 * Exif data, then reading the first TIFF directory there. The three walkers share WordReader for
 * bounded reads and orientationInTiff for the tag itself, and fall back to 1 when anything is
 * missing or does not fit. applyOrientation is the separate second step that rearranges the
 * pixels.
 */
#include "Platform/Image/ExifOrientation.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

namespace nadrel::image {
namespace {

// 16- and 32-bit words of either byte order, none past the end of the bytes.
struct WordReader {
    std::string_view bytes;
    bool littleEndian = false;

    std::optional<std::uint16_t> u16(std::size_t offset) const {
        // The first test keeps the subtraction from wrapping when the offset lies past the end.
        if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
        const auto b0 = static_cast<std::uint8_t>(bytes[offset]);
        const auto b1 = static_cast<std::uint8_t>(bytes[offset + 1]);
        // The bytes 2A 00 read as 42 in little-endian order and as 0x2A00 in big-endian order.
        return static_cast<std::uint16_t>(littleEndian ? (b1 << 8) | b0 : (b0 << 8) | b1);
    }
    std::optional<std::uint32_t> u32(std::size_t offset) const {
        const auto a = u16(offset), b = u16(offset + 2);
        if (!a || !b) return std::nullopt;
        return littleEndian ? (std::uint32_t{*b} << 16) | *a : (std::uint32_t{*a} << 16) | *b;
    }
};

int orientationInTiff(std::string_view tiff) {
    if (tiff.size() < 8) return 1;
    WordReader reader{tiff, false};
    if (tiff.substr(0, 2) == "II") reader.littleEndian = true;
    else if (tiff.substr(0, 2) != "MM") return 1;
    // An empty optional compares unequal to any number, so a failed read also ends here; the type
    // test below relies on the same rule.
    if (reader.u16(2) != 42) return 1;
    const auto ifd = reader.u32(4);
    if (!ifd) return 1;
    const auto count = reader.u16(*ifd);
    if (!count) return 1;
    for (std::size_t i = 0; i < *count; ++i) {
        // The directory starts with a 2-byte count, followed by 12-byte entries: for a directory
        // at offset 8, entry 0 is at 10 and entry 1 at 22.
        const std::size_t entry = std::size_t{*ifd} + 2 + i * 12;
        const auto tag = reader.u16(entry);
        // The count comes from the file and may promise more entries than there are; the first
        // unreadable one ends the search.
        if (!tag) return 1;
        if (*tag != 0x0112) continue;
        const auto type = reader.u16(entry + 2);
        const auto value = reader.u16(entry + 8);  // SHORT, left-justified in the value field
        if (type != 3 || !value || *value < 1 || *value > 8) return 1;
        return *value;
    }
    return 1;
}

// Some writers keep the JPEG segment's "Exif\0\0" marker in front of the
// TIFF header in PNG and WebP chunks too; both forms are read.
int orientationInExifPayload(std::string_view payload) {
    if (payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0) payload.remove_prefix(6);
    return orientationInTiff(payload);
}

}  // namespace

int pngExifOrientation(std::string_view png) noexcept {
    if (png.size() < 8 || png.substr(0, 8) != "\x89PNG\r\n\x1A\n") return 1;
    // Chunks: 4-byte big-endian length, 4-byte type, data, 4-byte CRC.
    std::size_t pos = 8;
    // Twelve bytes are the length, type and CRC of an empty chunk. Having them makes the
    // dereference of u32 below valid.
    while (png.size() - pos >= 12) {
        const std::size_t length = *WordReader{png, false}.u32(pos);
        const auto type = png.substr(pos + 4, 4);
        // Compares with the bytes left instead of adding to pos, so a huge length cannot overflow.
        // It also keeps pos within the file, which the loop's subtraction needs.
        if (length > png.size() - pos - 12) return 1;
        if (type == "eXIf") return orientationInExifPayload(png.substr(pos + 8, length));
        if (type == "IEND") return 1;
        // A 13-byte IHDR at 8 puts the next chunk at 33.
        pos += 12 + length;
    }
    return 1;
}

int webpExifOrientation(std::string_view webp) noexcept {
    if (webp.size() < 12 || webp.substr(0, 4) != "RIFF" || webp.substr(8, 4) != "WEBP") return 1;
    // Chunks: four-character code, 4-byte little-endian size, data padded
    // to an even length.
    std::size_t pos = 12;
    while (webp.size() - pos >= 8) {
        const std::size_t size = *WordReader{webp, true}.u32(pos + 4);
        if (size > webp.size() - pos - 8) return 1;
        if (webp.substr(pos, 4) == "EXIF") return orientationInExifPayload(webp.substr(pos + 8, size));
        // The size field leaves out the padding byte: a size of 5 advances by 14.
        pos += 8 + size + (size & 1);
        // An odd last chunk without its padding byte would put pos past the end, and the loop's
        // subtraction would wrap.
        if (pos > webp.size()) return 1;
    }
    return 1;
}

int jpegExifOrientation(std::string_view jpeg) noexcept {
    if (jpeg.size() < 4 || static_cast<std::uint8_t>(jpeg[0]) != 0xFF || static_cast<std::uint8_t>(jpeg[1]) != 0xD8)
        return 1;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (static_cast<std::uint8_t>(jpeg[pos]) != 0xFF) return 1;
        const auto marker = static_cast<std::uint8_t>(jpeg[pos + 1]);
        if (marker == 0xFF) {  // fill byte
            // Steps one byte, not two, because the second 0xFF may itself begin the marker.
            ++pos;
            continue;
        }
        // Compressed data follows the start of scan, so segment lengths can no longer be followed.
        if (marker == 0xDA || marker == 0xD9) return 1;  // start of scan / end of image
        const std::size_t length = *WordReader{jpeg, false}.u16(pos + 2);
        // The length counts its own two bytes but not the marker; below 2, the payload size would
        // wrap.
        if (length < 2 || pos + 2 + length > jpeg.size()) return 1;
        const auto payload = jpeg.substr(pos + 4, length - 2);
        // APP1 segments can hold other data, such as XMP, so one without the Exif marker is
        // skipped and the walk goes on.
        if (marker == 0xE1 && payload.size() > 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0)
            return orientationInTiff(payload.substr(6));
        pos += 2 + length;
    }
    return 1;
}

Image applyOrientation(const Image& image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const int w = image.width(), h = image.height();
    const bool swaps = orientation >= 5;
    const int outW = swaps ? h : w, outH = swaps ? w : h;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outW) * static_cast<std::size_t>(outH) * 4);
    // Walks the output and looks up the source, so each output pixel is written exactly once.
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            // Source pixel for each upright position (EXIF 2.32, tag 0x0112).
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; sy = y; break;
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                case 4: sx = x; sy = h - 1 - y; break;
                case 5: sx = y; sy = x; break;
                // A quarter turn clockwise: for a stored 3 x 2 picture, output (0, 0) comes from
                // (0, 1), the bottom left corner.
                case 6: sx = y; sy = h - 1 - x; break;
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                case 8: sx = w - 1 - y; sy = x; break;
                default: break;
            }
            std::memcpy(out.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(outW) +
                                      static_cast<std::size_t>(x)) * 4,
                        image.pixel(sx, sy), 4);
        }
    }
    return Image(outW, outH, std::move(out));
}

}  // namespace nadrel::image

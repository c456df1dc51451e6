#pragma once

// Pictures written byte by byte at test time: huge stored sizes that cost
// little to make, and EXIF chunks spliced into PNG and WebP files.

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

namespace nadrel::testing {

/// A TIFF structure holding one orientation tag (0x0112, SHORT), in either
/// byte order: the payload of a JPEG "Exif" segment after its marker, of a
/// PNG eXIf chunk and of a WebP EXIF chunk.
inline std::string exifTiff(int orientation, bool littleEndian) {
    auto u16 = [&](int v) {
        return littleEndian ? std::string{static_cast<char>(v & 255), static_cast<char>(v >> 8)}
                            : std::string{static_cast<char>(v >> 8), static_cast<char>(v & 255)};
    };
    auto u32 = [&](int v) { return littleEndian ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF); };
    std::string tiff = std::string(littleEndian ? "II" : "MM") + u16(42) + u32(8) + u16(1);
    tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0) + u32(0);
    return tiff;
}

inline std::string bigEndian32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string littleEndian32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

/// The PNG with an eXIf chunk holding `payload` right after its IHDR chunk.
inline std::string withPngExif(const std::string& png, const std::string& payload) {
    const std::string typeAndData = "eXIf" + payload;
    std::uint32_t crc = 0xFFFFFFFF;  // CRC-32 over type and data, as PNG chunks carry it
    for (const char c : typeAndData) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    const std::size_t afterHeader = 8 + 25;  // signature, then IHDR (length, type, 13 bytes, CRC)
    return png.substr(0, afterHeader) + bigEndian32(static_cast<std::uint32_t>(payload.size())) + typeAndData +
           bigEndian32(~crc) + png.substr(afterHeader);
}

inline std::string webpChunk(const std::string& fourcc, const std::string& payload) {
    std::string chunk = fourcc + littleEndian32(static_cast<std::uint32_t>(payload.size())) + payload;
    if (payload.size() % 2) chunk += '\0';
    return chunk;
}

inline std::string webpFile(const std::string& chunks) {
    return "RIFF" + littleEndian32(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" + chunks;
}

/// The VP8X chunk of an extended WebP: flags, then the canvas size.
inline std::string webpExtendedHeader(std::uint8_t flags, int width, int height) {
    return webpChunk("VP8X", std::string(1, static_cast<char>(flags)) + std::string(3, '\0') +
                                 littleEndian32(static_cast<std::uint32_t>(width - 1)).substr(0, 3) +
                                 littleEndian32(static_cast<std::uint32_t>(height - 1)).substr(0, 3));
}

/// A simple (VP8 or VP8L) WebP of `width` x `height` turned into the
/// extended format with an EXIF chunk holding `payload`.
inline std::string withWebpExif(const std::string& simpleWebp, int width, int height, const std::string& payload) {
    constexpr std::uint8_t kExifFlag = 0x08;
    return webpFile(webpExtendedHeader(kExifFlag, width, height) + simpleWebp.substr(12) +
                    webpChunk("EXIF", payload));
}

/// A VP8 key frame whose two partitions are all zero bytes. Every boolean a
/// decoder reads from zeros is 0 whatever its probability, which makes the
/// whole header zero (quantiser 0, no loop filter, no probability updates,
/// no skip flags) and every macroblock 4x4 DC-predicted with no
/// coefficients: a flat grey picture (Y = U = V = 128) that the decoder must
/// still walk macroblock by macroblock. The zeros suffice up to 10000 x 10000.
inline std::string lossyWebpOfZeros(int width, int height) {
    const std::uint32_t macroblocks = static_cast<std::uint32_t>(((width + 15) / 16) * ((height + 15) / 16));
    const std::uint32_t first = std::min<std::uint32_t>(macroblocks + 1024, (1u << 19) - 1);
    const std::uint32_t tokens = macroblocks + 1024;
    const std::uint32_t tag = (1u << 4) | (first << 5);  // key frame, version 0, shown
    std::string frame{static_cast<char>(tag), static_cast<char>(tag >> 8), static_cast<char>(tag >> 16)};
    frame += "\x9D\x01\x2A";
    frame += {static_cast<char>(width & 255), static_cast<char>(width >> 8), static_cast<char>(height & 255),
              static_cast<char>(height >> 8)};
    frame += std::string(first + tokens, '\0');
    return webpFile(webpChunk("VP8 ", frame));
}

/// Bits written least significant first, as a VP8L stream reads them.
struct LosslessBits {
    std::string bytes;
    int count = 0;
    void put(std::uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i, ++count) {
            if (count % 8 == 0) bytes += '\0';
            if ((value >> i) & 1u) bytes.back() = static_cast<char>(bytes.back() | (1 << (count % 8)));
        }
    }
    // No transform, no colour cache, no meta prefix codes, then the five
    // prefix codes (green, red, blue, alpha, distance) each a "simple" code
    // of one 8-bit symbol: every pixel then takes no bits at all.
    void solidImage(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        put(0, 1);
        put(0, 1);
        put(0, 1);
        for (const std::uint8_t symbol : {g, r, b, a, std::uint8_t{0}}) {
            put(1, 1);  // simple code
            put(0, 1);  // one symbol
            put(1, 1);  // of eight bits
            put(symbol, 8);
        }
        put(0, 32);
    }
};

/// A lossless WebP of one colour: about 40 bytes for any size.
inline std::string losslessWebpOfOneColour(int width, int height) {
    LosslessBits bits;
    bits.put(0x2F, 8);
    bits.put(static_cast<std::uint32_t>(width - 1), 14);
    bits.put(static_cast<std::uint32_t>(height - 1), 14);
    bits.put(0, 1);  // no alpha
    bits.put(0, 3);  // version 0
    bits.solidImage(200, 30, 40, 255);
    return webpFile(webpChunk("VP8L", bits.bytes));
}

/// The lossy picture above with a losslessly coded alpha plane of one value.
inline std::string lossyWebpWithAlpha(int width, int height) {
    constexpr std::uint8_t kAlphaFlag = 0x10;
    LosslessBits alpha;
    alpha.solidImage(0, 128, 0, 0);  // alpha is read from the green channel
    return webpFile(webpExtendedHeader(kAlphaFlag, width, height) +
                    webpChunk("ALPH", std::string(1, '\x01') + alpha.bytes) +
                    lossyWebpOfZeros(width, height).substr(12));
}

namespace detail {

inline void appendPngBytes(png_structp png, png_bytep data, std::size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
inline void flushPngBytes(png_structp) {}

inline bool writeGreyRows(png_structp png, png_infop info, int width, int height, bool interlaced,
                          png_bytep gradient, png_bytep black) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_GRAY,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_UP);  // repeated rows become zeros
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) png_write_row(png, y < height / 2 ? gradient : black);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace detail

/// An 8-bit grey PNG whose top half runs from black on the left to white on
/// the right (x * 255 / (width - 1)) and whose bottom half is black. Each
/// row repeats the one above, so 10000 x 10000 packs into about 100 KB.
inline std::string greyGradientPng(int width, int height, bool interlaced) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> gradient(static_cast<std::size_t>(width), 0), black(static_cast<std::size_t>(width), 0);
    for (int x = 0; x < width; ++x) gradient[static_cast<std::size_t>(x)] = static_cast<png_byte>(x * 255 / std::max(width - 1, 1));
    if (info) {
        png_set_write_fn(png, &out, detail::appendPngBytes, detail::flushPngBytes);
        if (!detail::writeGreyRows(png, info, width, height, interlaced, gradient.data(), black.data())) out.clear();
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace nadrel::testing

/*
 * Checks picture decoding, encoding, header reading and EXIF orientation against small pictures
 * made while the tests run. Most tests follow one path: make a file with convertImage, splice in
 * or bend some bytes, then compare the size and a few sampled pixels with values worked out by
 * hand. Rows of a table carry the inputs, and a trace names the failing row. Error tests go
 * through one helper that turns a thrown ImageError into its case, so that input which decodes by
 * mistake is reported too.
 */
#include "Platform/Image/ExifOrientation.hpp"
#include "Platform/Image/ImageCodec.hpp"
#include "Platform/Image/ImageError.hpp"
#include "tests/Platform/Image/CraftedImages.hpp"
#include "tests/Platform/Image/TestImages.hpp"

#include <gtest/gtest.h>

namespace nadrel::image {
namespace {

using testing::convertImage;
using testing::exifTiff;
using testing::TempFolder;

// A successful decode records a failure and returns encodingFailed, a case no caller here expects,
// so the caller's comparison fails as well. Exceptions other than ImageError pass through to the
// test framework.
ImageError::Case decodeFailure(std::string_view bytes, const DecodeOptions& options = {}) {
    try {
        decode(bytes, options);
    } catch (const ImageError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "decoded";
    return ImageError::Case::encodingFailed;
}

// The margins leave room for lossy coding and scaling, where pure red seldom comes back as exactly
// 255, 0, 0. Alpha is not looked at.
bool isRed(const std::uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }

// The JPEG with an APP1 "Exif" segment holding one orientation tag, spliced
// in after the start-of-image marker, in either TIFF byte order.
std::string withExifOrientation(const std::string& jpeg, int orientation, bool littleEndian) {
    // The explicit length 6 keeps the two zero bytes; without it the string would end after
    // "Exif".
    const std::string payload = std::string("Exif\0\0", 6) + exifTiff(orientation, littleEndian);
    // A JPEG segment length counts its own two bytes but not the marker, and is stored high byte
    // first. A payload of 32 bytes gives 34, written as 00 22.
    const int length = static_cast<int>(payload.size()) + 2;
    std::string segment = "\xFF\xE1";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 255);
    return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

TEST(ImageCodec, EachFormatDecodesAtFullSizeAndFitsTheLongerEdge) {
    TempFolder folder;
    struct Row {
        const char* name;
        std::string file;
        ImageFormat format;
    };
    const std::vector<Row> rows{
        {"jpeg", convertImage(folder, "a.jpg", {"-size", "2000x1000", "gradient:red-blue"}), ImageFormat::jpeg},
        {"png", convertImage(folder, "a.png", {"-size", "2000x1000", "gradient:red-blue"}), ImageFormat::png},
        {"webp", convertImage(folder, "a.webp", {"-size", "2000x1000", "gradient:red-blue"}), ImageFormat::webp},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto header = readHeader(row.file);
        // convertImage may return an empty string when the tool fails, so this must stop the test
        // before the header is dereferenced.
        ASSERT_TRUE(header);
        EXPECT_EQ(header->format, row.format);
        EXPECT_EQ(header->width, 2000);
        EXPECT_EQ(header->height, 1000);
        const auto full = decode(row.file);
        EXPECT_EQ(full.width(), 2000);
        EXPECT_EQ(full.height(), 1000);
        // The longer edge, 2000, becomes 512 and the shorter follows: 1000 * 512 / 2000 = 256.
        const auto fitted = decode(row.file, {.maxPixelSize = 512});
        EXPECT_EQ(fitted.width(), 512);
        EXPECT_EQ(fitted.height(), 256);
        // Red stays on top of the gradient after scaling.
        EXPECT_TRUE(isRed(fitted.pixel(10, 1)));
        // Never enlarged.
        const auto small = decode(row.file, {.maxPixelSize = 4000});
        EXPECT_EQ(small.width(), 2000);
    }
}

TEST(ImageCodec, JpegIsTurnedUprightByItsExifOrientation) {
    TempFolder folder;
    // 40 x 20 blue with a red block in the stored top-left corner.
    const std::vector<std::string> base{"-size", "40x20", "xc:blue", "-fill", "red", "-draw", "rectangle 0,0 7,7"};
    struct Row {
        const char* orient;
        int orientation;
        int width, height;
        int redX, redY;  // where the stored top-left corner lands
    };
    // The sample starts at stored (2, 2), inside the 8 x 8 block and away from its blurred edge.
    // Mirroring gives 39 - 2 = 37 across and 19 - 2 = 17 down. Orientations 5 to 8 also swap the
    // axes, so for 6 the stored row 2 becomes column 19 - 2 = 17 and the stored column 2 becomes
    // row 2.
    const std::vector<Row> rows{
        {"TopLeft", 1, 40, 20, 2, 2},     {"TopRight", 2, 40, 20, 37, 2},  {"BottomRight", 3, 40, 20, 37, 17},
        {"BottomLeft", 4, 40, 20, 2, 17}, {"LeftTop", 5, 20, 40, 2, 2},     {"RightTop", 6, 20, 40, 17, 2},
        {"RightBottom", 7, 20, 40, 17, 37}, {"LeftBottom", 8, 20, 40, 2, 37},
    };
    const auto plain = convertImage(folder, "plain.jpg", base);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.orient);
        // Even orientations are written little-endian and odd ones big-endian, so one pass over
        // the table covers both byte orders.
        const auto jpeg = withExifOrientation(plain, row.orientation, row.orientation % 2 == 0);
        EXPECT_EQ(jpegExifOrientation(jpeg), row.orientation);
        const auto upright = decode(jpeg);
        ASSERT_EQ(upright.width(), row.width);
        ASSERT_EQ(upright.height(), row.height);
        EXPECT_TRUE(isRed(upright.pixel(row.redX, row.redY)));
        // For orientations 5 to 8 the upright width is 20, so a width of 40 shows that the turn
        // was left out.
        const auto stored = decode(jpeg, {.applyOrientation = false});
        EXPECT_EQ(stored.width(), 40);
    }
}

TEST(ImageCodec, PngAndWebpAreTurnedUprightByTheirExifOrientation) {
    TempFolder folder;
    // 40 x 20 blue with a red block in the stored top-left corner; the WebP
    // is lossless so the block keeps its colour.
    const std::vector<std::string> base{"-size", "40x20", "xc:blue", "-fill", "red", "-draw", "rectangle 0,0 7,7"};
    auto lossless = base;
    // The option goes in before convertImage appends the output path, and into a copy, so the PNG
    // is made without it.
    lossless.insert(lossless.end(), {"-define", "webp:lossless=true"});
    const auto png = convertImage(folder, "plain.png", base);
    const auto webp = convertImage(folder, "plain.webp", lossless);
    struct Row {
        const char* name;
        ImageFormat format;
        int orientation;
        bool exifMarker;  // the payload starts with "Exif\0\0", as some writers leave it
        int width, height;
        int redX, redY;  // where the stored top-left corner lands
    };
    const std::vector<Row> rows{
        {"png as stored", ImageFormat::png, 1, false, 40, 20, 2, 2},
        {"png rotated 90", ImageFormat::png, 6, false, 20, 40, 17, 2},
        {"png mirrored", ImageFormat::png, 2, false, 40, 20, 37, 2},
        {"png rotated 270, marker", ImageFormat::png, 8, true, 20, 40, 2, 37},
        {"webp as stored", ImageFormat::webp, 1, false, 40, 20, 2, 2},
        {"webp rotated 90", ImageFormat::webp, 6, false, 20, 40, 17, 2},
        {"webp mirrored", ImageFormat::webp, 2, false, 40, 20, 37, 2},
        {"webp rotated 180, marker", ImageFormat::webp, 3, true, 40, 20, 37, 17},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto payload =
            (row.exifMarker ? std::string("Exif\0\0", 6) : std::string()) + exifTiff(row.orientation, row.orientation % 2);
        // The size handed over is the stored 40 x 20, not the upright size of the row.
        const auto bytes = row.format == ImageFormat::png ? testing::withPngExif(png, payload)
                                                          : testing::withWebpExif(webp, 40, 20, payload);
        EXPECT_EQ(row.format == ImageFormat::png ? pngExifOrientation(bytes) : webpExifOrientation(bytes),
                  row.orientation);
        const auto upright = decode(bytes);
        ASSERT_EQ(upright.width(), row.width);
        ASSERT_EQ(upright.height(), row.height);
        EXPECT_TRUE(isRed(upright.pixel(row.redX, row.redY)));
        // Fitted pictures turn as well, and the stored form stays at hand.
        const auto fitted = decode(bytes, {.maxPixelSize = 20});
        // A limit of 20 halves both 40 x 20 and 20 x 40, so the expected width and the sample
        // point are halved too: (37, 17) becomes (18, 8), still inside the shrunken 4 x 4 block.
        EXPECT_EQ(fitted.width(), row.width / 2);
        EXPECT_TRUE(isRed(fitted.pixel(row.redX / 2, row.redY / 2)));
        const auto stored = decode(bytes, {.applyOrientation = false});
        EXPECT_EQ(stored.width(), 40);
        EXPECT_TRUE(isRed(stored.pixel(2, 2)));
    }
}

TEST(ImageCodec, PngKeepsItsAlphaAndJpegEncodingFlattensOverBlack) {
    TempFolder folder;
    const auto png = convertImage(folder, "alpha.png", {"-size", "16x16", "xc:rgba(255,0,0,0.5)"});
    const auto picture = decode(png);
    EXPECT_TRUE(picture.hasTransparency());
    // Half of 255 is 127.5, so either rounding is accepted.
    EXPECT_NEAR(picture.pixel(3, 3)[3], 128, 1);
    // Red stays at 255 because the colour is not multiplied by alpha.
    EXPECT_EQ(picture.pixel(3, 3)[0], 255);

    const auto flattened = decode(encodeJpeg(picture, 82));
    EXPECT_FALSE(flattened.hasTransparency());
    // Over black, red at half alpha becomes about 255 * 0.5 = 128; the wider margin allows for
    // JPEG loss.
    EXPECT_NEAR(flattened.pixel(8, 8)[0], 128, 6);
    EXPECT_LT(flattened.pixel(8, 8)[1], 10);

    const auto again = decode(encodePng(picture));
    EXPECT_TRUE(std::equal(again.rgba().begin(), again.rgba().end(), picture.rgba().begin()));
}

TEST(ImageCodec, BadInputFailsWithTypedErrorsAndThePixelCapComesFirst) {
    TempFolder folder;
    const auto jpeg = convertImage(folder, "small.jpg", {"-size", "64x64", "xc:green"});
    const auto png = convertImage(folder, "small.png", {"-size", "64x64", "xc:green"});

    // A header that claims 60000 x 60000 pixels: refused from the header,
    // before a buffer for it is made.
    std::string huge = jpeg;
    // FF C0 opens the baseline frame header: marker, two length bytes, one precision byte, then
    // height at +5 and width at +7, high byte first.
    const auto sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    huge[sof + 5] = static_cast<char>(0xEA);  // height 0xEA60
    huge[sof + 6] = static_cast<char>(0x60);
    huge[sof + 7] = static_cast<char>(0xEA);  // width 0xEA60
    huge[sof + 8] = static_cast<char>(0x60);
    EXPECT_EQ(readHeader(huge)->width, 60000);
    // 60000 * 60000 is 3.6 billion, more than a signed 32-bit integer holds, so the product needs
    // a wider type.
    EXPECT_EQ(decodeFailure(huge), ImageError::Case::tooManyPixels);
    // The cap is 4032 and the picture has 4096 pixels.
    EXPECT_EQ(decodeFailure(png, {.maxPixels = 64 * 63}), ImageError::Case::tooManyPixels);

    EXPECT_EQ(decodeFailure("GIF89a not supported"), ImageError::Case::unrecognizedFormat);
    EXPECT_EQ(decodeFailure(""), ImageError::Case::unrecognizedFormat);
    EXPECT_EQ(decodeFailure(png.substr(0, png.size() / 2)), ImageError::Case::damaged);
    // Twenty bytes end right after the width in IHDR: 8 of signature, 4 of length, 4 of type, 4 of
    // width. The signature is intact, so the case is damaged and not unrecognizedFormat.
    EXPECT_EQ(decodeFailure(png.substr(0, 20)), ImageError::Case::damaged);
    EXPECT_EQ(decodeFailure(jpeg.substr(0, 10)), ImageError::Case::damaged);
    EXPECT_FALSE(readHeader("RIFF\0\0\0\0WEBPVP8 "));
}

TEST(ExifOrientation, DamagedSegmentsAndChunksReadAsUpright) {
    TempFolder folder;
    struct Row {
        const char* name;
        std::string bytes;
        // Since noexcept is part of the pointer type, a reader that lost it would no longer
        // compile here.
        int (*read)(std::string_view) noexcept;
    };
    const std::vector<Row> rows{
        {"jpeg", withExifOrientation(convertImage(folder, "o.jpg", {"-size", "8x8", "xc:blue"}), 6, false),
         jpegExifOrientation},
        {"png", testing::withPngExif(convertImage(folder, "o.png", {"-size", "8x8", "xc:blue"}), exifTiff(6, false)),
         pngExifOrientation},
        {"webp",
         testing::withWebpExif(convertImage(folder, "o.webp", {"-size", "8x8", "xc:blue"}), 8, 8, exifTiff(6, false)),
         webpExifOrientation},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The intact bytes must give 6 first, or a later 1 would prove nothing.
        ASSERT_EQ(row.read(row.bytes), 6);
        // Every truncation reads as 1 or 6, never outside the bytes.
        for (std::size_t cut = 0; cut < row.bytes.size(); ++cut) {
            const int orientation = row.read(std::string_view(row.bytes).substr(0, cut));
            EXPECT_TRUE(orientation == 1 || orientation == 6) << cut;
        }
        std::string bent = row.bytes;
        const auto tiff = bent.find(exifTiff(6, false));
        ASSERT_NE(tiff, std::string::npos);
        // The block is big-endian, so this is the offset's highest byte and the offset becomes at
        // least 0x7F000000.
        bent[tiff + 4] = static_cast<char>(0x7F);  // first IFD offset far outside the chunk
        EXPECT_EQ(row.read(bent), 1);
    }
    // A chunk length running past the end reads as upright.
    auto png = rows[1].bytes;
    // The signature takes 8 bytes and the IHDR chunk 25 (4 + 4 + 13 + 4), so this is the high
    // length byte of the chunk that follows.
    png[8 + 25] = static_cast<char>(0x7F);
    EXPECT_EQ(pngExifOrientation(png), 1);
}

TEST(ImageCodec, FittedSizeKeepsTheAspectRatio) {
    EXPECT_EQ(fittedSize(2000, 1000, 512), (std::pair{512, 256}));
    EXPECT_EQ(fittedSize(1000, 2000, 512), (std::pair{256, 512}));
    EXPECT_EQ(fittedSize(400, 400, 512), (std::pair{400, 400}));
    // 2 * 64 / 5000 is about 0.03, so the short edge is held at 1 instead of vanishing.
    EXPECT_EQ(fittedSize(5000, 2, 64), (std::pair{64, 1}));
    // A limit of 0 means no limit.
    EXPECT_EQ(fittedSize(400, 300, 0), (std::pair{400, 300}));
}

}  // namespace
}  // namespace nadrel::image

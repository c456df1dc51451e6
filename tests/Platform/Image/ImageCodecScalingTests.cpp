// Fitted decodes hold memory in proportion to their output, whatever size
// the header states, and give the pixels the whole-picture decoders gave.
#include "Platform/Image/ImageCodec.hpp"
#include "Platform/Image/ImageError.hpp"
#include "tests/Platform/Image/CraftedImages.hpp"
#include "tests/Platform/Image/PeakMemory.hpp"
#include "tests/Platform/Image/TestImages.hpp"
#include "tests/Platform/Image/WholePictureDecoder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nadrel::image {
namespace {

using testing::convertImage;
using testing::PeakMemory;
using testing::TempFolder;
using testing::wholePictureDecode;

constexpr std::int64_t kMemoryBound = 64 << 20;

struct Difference {
    int largest = 0;
    double mean = 0;
};

// Over what is seen: colour premultiplied by alpha (the colour of a clear
// pixel does not show), and alpha itself.
Difference difference(const Image& a, const Image& b) {
    Difference d;
    const auto x = a.rgba(), y = b.rgba();
    std::int64_t total = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::size_t alpha = i | 3;
        const int delta = i == alpha ? std::abs(int{x[i]} - int{y[i]})
                                     : std::abs(int{x[i]} * x[alpha] - int{y[i]} * y[alpha]) / 255;
        d.largest = std::max(d.largest, delta);
        total += delta;
    }
    d.mean = static_cast<double>(total) / static_cast<double>(x.size());
    return d;
}

TEST(ImageCodecScaling, HugePicturesDecodeToTheirFittedSizeInBoundedMemory) {
    struct Row {
        const char* name;
        std::string bytes;
        // Expected grey at three points of the 1024 x 1024 result.
        int left, middle, right, bottom;
    };
    const std::vector<Row> rows{
        {"png", testing::greyGradientPng(10000, 10000, false), 0, 128, 255, 0},
        {"png interlaced", testing::greyGradientPng(10000, 10000, true), 0, 128, 255, 0},
        {"webp lossy", testing::lossyWebpOfZeros(10000, 10000), 132, 132, 132, 132},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_LT(row.bytes.size(), 1u << 20);  // small files standing for 400 MB of pixels
        ASSERT_EQ(readHeader(row.bytes)->width, 10000);
        const PeakMemory peak;
        ASSERT_TRUE(peak.available());
        const auto picture = decode(row.bytes, {.maxPixelSize = 1024});
        EXPECT_LT(peak.growthBytes(), kMemoryBound);
        ASSERT_EQ(picture.width(), 1024);
        ASSERT_EQ(picture.height(), 1024);
        EXPECT_NEAR(picture.pixel(0, 100)[0], row.left, 2);
        EXPECT_NEAR(picture.pixel(512, 100)[1], row.middle, 2);
        EXPECT_NEAR(picture.pixel(1023, 100)[2], row.right, 2);
        EXPECT_NEAR(picture.pixel(700, 900)[0], row.bottom, 2);
        EXPECT_EQ(picture.pixel(700, 900)[3], 255);
    }
}

TEST(ImageCodecScaling, HugePicturesThatCannotDecodeInBoundedMemoryFailEarly) {
    const auto png = testing::greyGradientPng(10000, 10000, false);
    struct Row {
        const char* name;
        std::string bytes;
        ImageError::Case error;
    };
    const std::vector<Row> rows{
        // A header of 10000 x 10000 and hardly any image data.
        {"png cut after 160 bytes", png.substr(0, 160), ImageError::Case::damaged},
        // libwebp holds these whole (four or five bytes a pixel) at any output size.
        {"webp lossless", testing::losslessWebpOfOneColour(10000, 10000), ImageError::Case::tooManyPixels},
        {"webp lossy with alpha", testing::lossyWebpWithAlpha(10000, 10000), ImageError::Case::tooManyPixels},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(readHeader(row.bytes)->width, 10000);
        const PeakMemory peak;
        try {
            decode(row.bytes, {.maxPixelSize = 1024});
            ADD_FAILURE() << "decoded";
        } catch (const ImageError& error) {
            EXPECT_EQ(error.errorCase(), row.error);
        }
        EXPECT_LT(peak.growthBytes(), kMemoryBound);
    }
    // Below the whole-frame cap they decode, fitted.
    const auto lossless = decode(testing::losslessWebpOfOneColour(3000, 2000), {.maxPixelSize = 300});
    EXPECT_EQ(lossless.width(), 300);
    EXPECT_EQ(lossless.pixel(150, 100)[0], 200);
    EXPECT_EQ(decode(testing::lossyWebpWithAlpha(2000, 2000), {.maxPixelSize = 100}).pixel(50, 50)[3], 128);
}

TEST(ImageCodecScaling, PicturesDecodeToTheSamePixelsAsTheWholePictureDecoders) {
    TempFolder folder;
    // Photo-like content (ImageMagick's plasma, softened a little), made once
    // and stored in each form from that file.
    convertImage(folder, "photo.png", {"-seed", "7", "-size", "900x600", "plasma:", "-blur", "0x1"}, "PNG24:");
    const auto photo = (folder / "photo.png").string();
    auto from = [&](const char* name, std::vector<std::string> arguments, const std::string& format = "") {
        arguments.insert(arguments.begin(), photo);
        return convertImage(folder, name, arguments, format);
    };
    const std::vector<std::string> clearEdges{"-size", "600x450", "radial-gradient:rgba(255,0,0,1)-rgba(0,0,255,0)"};
    const auto deep = from("deep.png", {"-depth", "16"}, "PNG48:");
    struct Row {
        const char* name;
        std::string bytes;
        std::string reference;  // the same picture stored another way; empty: the bytes themselves
    };
    const std::vector<Row> rows{
        {"png photo", files::readFile(photo).value_or(""), ""},
        {"png interlaced", from("interlaced.png", {"-interlace", "PNG"}, "PNG24:"), ""},
        {"png palette", from("palette.png", {"+dither", "-colors", "200"}, "PNG8:"), ""},
        {"png grey", from("grey.png", {"-colorspace", "Gray"}), ""},
        {"png 16 bits", deep, ""},
        // png_image gave wrong rows for this one (six of the seven passes),
        // so it is held against the same picture stored without interlacing.
        {"png 16 bits interlaced", from("deep-interlaced.png", {"-depth", "16", "-interlace", "PNG"}, "PNG48:"), deep},
        {"png alpha", convertImage(folder, "alpha.png", clearEdges, "PNG32:"), ""},
        {"png odd size", from("odd.png", {"-resize", "637x413!"}), ""},
        {"webp photo", from("photo.webp", {}), ""},
        {"webp lossless", from("lossless.webp", {"-define", "webp:lossless=true"}), ""},
        {"webp alpha", convertImage(folder, "alpha.webp", clearEdges), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.bytes.empty());
        const auto& reference = row.reference.empty() ? row.bytes : row.reference;
        // At full size the pixels are the very same.
        const auto full = decode(row.bytes);
        const auto whole = wholePictureDecode(reference, 0);
        ASSERT_EQ(full.width(), whole.width());
        EXPECT_EQ(difference(full, whole).largest, 0);
        // Fitted, they differ by rounding: the reduction in two steps (whole
        // boxes, then the area resize), or libwebp's scaler, against one area
        // resize of the whole picture. The largest differences sit on the
        // right and bottom edges, where the area filter meets the border.
        for (const int size : {500, 200, 64}) {
            SCOPED_TRACE(size);
            const auto fitted = decode(row.bytes, {.maxPixelSize = size});
            const auto expected = wholePictureDecode(reference, size);
            ASSERT_EQ(fitted.width(), expected.width());
            ASSERT_EQ(fitted.height(), expected.height());
            const auto d = difference(fitted, expected);
            EXPECT_LE(d.mean, 1.25);
            EXPECT_LE(d.largest, 32);
        }
    }
}

}  // namespace
}  // namespace nadrel::image

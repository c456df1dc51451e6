// PNG: the header and encoding through libpng's simplified interface
// (png_image), which reports errors in the structure; decoding through the
// row interface, so each row is reduced as it arrives and a decode never
// holds the picture at its stored size.
//
// libpng reports a decoding error by longjmp from its error handler back
// to the last setjmp. Every call that can fail therefore runs inside one of
// the small functions below that own a setjmp and have no local with a
// destructor; all state they touch lives in their callers.
#include "Platform/Image/ImageCodecInternal.hpp"

#include "Platform/Image/BoxReducer.hpp"
#include "Platform/Image/ExifOrientation.hpp"
#include "Platform/Image/ImageError.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace nadrel::image::detail {
namespace {

// Frees libpng's state however the read or write ends.
class PngImage {
public:
    PngImage() {
        std::memset(&image_, 0, sizeof image_);
        image_.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image_); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
    png_image* get() { return &image_; }

private:
    png_image image_;
};

bool beginRead(PngImage& png, std::string_view bytes) {
    return png_image_begin_read_from_memory(png.get(), bytes.data(), bytes.size()) != 0;
}

struct MemorySource {
    std::string_view bytes;
    std::size_t position = 0;
};

void readFromMemory(png_structp png, png_bytep out, std::size_t length) {
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (source->bytes.size() - source->position < length) png_error(png, "truncated");
    std::memcpy(out, source->bytes.data() + source->position, length);
    source->position += length;
}

[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

// The read structures of one decode, freed however it ends.
class PngReader {
public:
    explicit PngReader(std::string_view bytes) : source_{bytes} {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
        if (png_) info_ = png_create_info_struct(png_);
        if (!png_ || !info_) {
            png_destroy_read_struct(&png_, &info_, nullptr);
            throw ImageError::damaged();
        }
        png_set_read_fn(png_, &source_, readFromMemory);
    }
    ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    png_structp png() const noexcept { return png_; }
    png_infop info() const noexcept { return info_; }

private:
    MemorySource source_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// The chunks up to the first image data, and the transformations to 8-bit
// RGBA. They are the ones png_image_finish_read sets for PNG_FORMAT_RGBA
// (libpng 1.6 pngread.c, png_image_read_direct), so a picture decodes to the
// same pixels as through the simplified interface: palette and low depths
// expanded, grey made RGB, 16 bits scaled down (16-bit input without a gamma
// chunk taken as linear), output gamma sRGB, opaque alpha added.
bool readInfoAsRgba(png_structp png, png_infop info) noexcept {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_benign_errors(png, 1);
    png_read_info(png, info);
    const png_byte colorType = png_get_color_type(png, info);
    const bool sixteenBits = png_get_bit_depth(png, info) == 16;
    const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, sixteenBits ? PNG_GAMMA_LINEAR : PNG_DEFAULT_sRGB);
    if (sixteenBits) png_set_scale_16(png);
    if (!hasAlpha) png_set_add_alpha(png, 255, PNG_FILLER_AFTER);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_read_update_info(png, info);
    return true;
}

// Every row into the reducer. An interlaced picture is read pass by pass
// without libpng's de-interlacing (which needs the whole picture): each
// pass's pixels go to their own columns and rows.
bool readRows(png_structp png, png_uint_32 width, png_uint_32 height, bool interlaced, png_bytep row,
              BoxReducer& reducer) noexcept {
    if (setjmp(png_jmpbuf(png))) return false;
    if (!interlaced) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, row, nullptr);
            reducer.add(static_cast<int>(y), 0, 1, row, static_cast<int>(width));
        }
        return true;
    }
    for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 columns = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
        if (columns == 0 || rows == 0) continue;  // libpng skips an empty pass too
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(png, row, nullptr);
            reducer.add(static_cast<int>(PNG_ROW_FROM_PASS_ROW(r, pass)), static_cast<int>(PNG_PASS_START_COL(pass)),
                        1 << PNG_PASS_COL_SHIFT(pass), row, static_cast<int>(columns));
        }
    }
    return true;
}

}  // namespace

std::optional<ImageHeader> pngHeader(std::string_view bytes) noexcept {
    PngImage png;
    if (!beginRead(png, bytes)) return std::nullopt;
    const auto w = png.get()->width, h = png.get()->height;
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
    return ImageHeader{ImageFormat::png, static_cast<int>(w), static_cast<int>(h)};
}

Image decodePng(std::string_view bytes, const ImageHeader& header, const DecodeOptions& options) {
    PngReader reader(bytes);
    if (!readInfoAsRgba(reader.png(), reader.info())) throw ImageError::damaged();
    const png_uint_32 width = png_get_image_width(reader.png(), reader.info());
    const png_uint_32 height = png_get_image_height(reader.png(), reader.info());
    if (static_cast<int>(width) != header.width || static_cast<int>(height) != header.height ||
        png_get_rowbytes(reader.png(), reader.info()) != std::size_t{width} * 4)
        throw ImageError::damaged();
    // The whole factor whose result still covers the wanted size, as the
    // JPEG decoder's DCT scale; the resize afterwards does the rest.
    const auto [wantW, wantH] = fittedSize(header.width, header.height, options.maxPixelSize);
    const int factor = std::min({header.width / wantW, header.height / wantH, BoxReducer::kMaxFactor});
    const bool interlaced = png_get_interlace_type(reader.png(), reader.info()) == PNG_INTERLACE_ADAM7;
    BoxReducer reducer(header.width, header.height, factor, !interlaced);
    std::vector<std::uint8_t> row(std::size_t{width} * 4);
    if (!readRows(reader.png(), width, height, interlaced, row.data(), reducer)) throw ImageError::damaged();
    Image image = reducer.finish();
    if (image.width() != wantW || image.height() != wantH) image = resize(image, wantW, wantH);
    if (options.applyOrientation) image = applyOrientation(image, pngExifOrientation(bytes));
    return image;
}

std::string encodePngImage(const Image& image) {
    PngImage png;
    png.get()->width = static_cast<png_uint_32>(image.width());
    png.get()->height = static_cast<png_uint_32>(image.height());
    png.get()->format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(png.get(), nullptr, &size, 0, image.rgba().data(), 0, nullptr) == 0)
        throw ImageError::encodingFailed();
    std::string out(size, '\0');
    if (png_image_write_to_memory(png.get(), out.data(), &size, 0, image.rgba().data(), 0, nullptr) == 0)
        throw ImageError::encodingFailed();
    out.resize(size);
    return out;
}

}  // namespace nadrel::image::detail

// PNG through libpng's simplified interface (png_image), which reports
// errors in the structure instead of longjmp-ing through our frames.
#include "Platform/Image/ImageCodecInternal.hpp"

#include "Platform/Image/ImageError.hpp"

#include <png.h>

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

}  // namespace

std::optional<ImageHeader> pngHeader(std::string_view bytes) noexcept {
    PngImage png;
    if (!beginRead(png, bytes)) return std::nullopt;
    const auto w = png.get()->width, h = png.get()->height;
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
    return ImageHeader{ImageFormat::png, static_cast<int>(w), static_cast<int>(h)};
}

Image decodePng(std::string_view bytes, const ImageHeader& header) {
    PngImage png;
    if (!beginRead(png, bytes)) throw ImageError::damaged();
    if (static_cast<int>(png.get()->width) != header.width || static_cast<int>(png.get()->height) != header.height)
        throw ImageError::damaged();
    png.get()->format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(*png.get()));
    if (png_image_finish_read(png.get(), nullptr, pixels.data(), 0, nullptr) == 0) throw ImageError::damaged();
    return Image(header.width, header.height, std::move(pixels));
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

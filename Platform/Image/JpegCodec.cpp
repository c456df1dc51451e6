// JPEG through libjpeg-turbo's TurboJPEG interface, which reports errors by
// return value (no setjmp/longjmp across our frames) and decodes at 1/2,
// 1/4 or 1/8 scale directly from the DCT coefficients.
#include "Platform/Image/ImageCodecInternal.hpp"

#include "Platform/Image/ExifOrientation.hpp"
#include "Platform/Image/ImageError.hpp"

#include <turbojpeg.h>

#include <memory>

namespace nadrel::image::detail {
namespace {

struct TurboJpegDeleter {
    void operator()(void* handle) const noexcept { tjDestroy(handle); }
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegDeleter>;

// Never returns an empty handle: a failed init throws, so callers use the result unchecked.
TurboJpegHandle makeHandle(bool compress) {
    TurboJpegHandle handle(compress ? tjInitCompress() : tjInitDecompress());
    if (!handle) throw ImageError::encodingFailed();
    return handle;
}

// TurboJPEG allocates the compressed output itself, so it has to be released with tjFree and not
// with delete.
struct TurboBufferDeleter {
    void operator()(unsigned char* buffer) const noexcept { tjFree(buffer); }
};

const unsigned char* bytesOf(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

}  // namespace

std::optional<ImageHeader> jpegHeader(std::string_view bytes) noexcept {
    // makeHandle can throw, and an exception leaving a noexcept function would end the program, so
    // it becomes an empty result here.
    try {
        auto handle = makeHandle(false);
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        if (tjDecompressHeader3(handle.get(), bytesOf(bytes), static_cast<unsigned long>(bytes.size()), &width,
                                &height, &subsampling, &colorspace) != 0)
            return std::nullopt;
        if (width <= 0 || height <= 0) return std::nullopt;
        return ImageHeader{ImageFormat::jpeg, width, height};
    } catch (...) {
        return std::nullopt;
    }
}

Image decodeJpeg(std::string_view bytes, const ImageHeader& header, const DecodeOptions& options) {
    auto handle = makeHandle(false);
    int width = header.width, height = header.height;
    if (options.maxPixelSize > 0) {
        // The smallest DCT scale whose result still covers the wanted size;
        // the resize afterwards does the rest with a proper filter.
        const auto [wantW, wantH] = fittedSize(header.width, header.height, options.maxPixelSize);
        int count = 0;
        // If no table comes back the loop is skipped and the picture decodes at full size.
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        for (int i = 0; factors && i < count; ++i) {
            const auto factor = factors[i];
            if (factor.num != 1) continue;  // only the cheap 1/n reductions
            const int w = TJSCALED(header.width, factor), h = TJSCALED(header.height, factor);
            // Comparing with the best width so far finds the smallest fit whatever the table's
            // order. For 4000 x 3000 and a limit of 600 the wanted size is 600 x 450: 1/4 gives
            // 1000 x 750 and covers it, 1/8 gives 500 x 375 and does not, so 1/4 wins.
            if (w >= wantW && h >= wantH && w < width) {
                width = w;
                height = h;
            }
        }
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // TurboJPEG derives the scale from the width and height passed here, so they must be a pair
    // computed by TJSCALED or the stored size. A pitch of 0 means rows packed without padding, as
    // the buffer is sized.
    if (tjDecompress2(handle.get(), bytesOf(bytes), static_cast<unsigned long>(bytes.size()), pixels.data(), width,
                      0, height, TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0) {
        // A warning (such as a truncated tail) still leaves a usable picture;
        // only a fatal error fails.
        if (tjGetErrorCode(handle.get()) == TJERR_FATAL) throw ImageError::damaged();
    }
    Image image(width, height, std::move(pixels));
    if (options.maxPixelSize > 0) {
        // Fitted from the stored size again, because the scaled edges are rounded up and could
        // give a slightly different ratio.
        const auto [w, h] = fittedSize(header.width, header.height, options.maxPixelSize);
        if (w != image.width() || h != image.height()) image = resize(image, w, h);
    }
    // Turning comes last, since the header and fitted sizes both refer to the stored, unturned
    // axes.
    if (options.applyOrientation) image = applyOrientation(image, jpegExifOrientation(bytes));
    return image;
}

std::string encodeJpegImage(const Image& image, int quality) {
    auto handle = makeHandle(true);
    // JPEG has no alpha: premultiply, i.e. composite over black.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) *
                                  3);
    const auto src = image.rgba();
    for (std::size_t i = 0, o = 0; i < src.size(); i += 4, o += 3) {
        const unsigned alpha = src[i + 3];
        // Adding 127 rounds to nearest: a channel of 200 at alpha 128 gives (25,600 + 127) / 255 =
        // 100, and any channel at alpha 0 gives 0.
        for (std::size_t c = 0; c < 3; ++c)
            rgb[o + c] = static_cast<std::uint8_t>(alpha == 255 ? src[i + c] : (src[i + c] * alpha + 127) / 255);
    }
    // A null pointer tells tjCompress2 to allocate the output buffer itself.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle.get(), rgb.data(), image.width(), 0, image.height(), TJPF_RGB, &out, &size,
                                   TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    // Ownership is taken before the status check, so the buffer is freed on the throw as well as
    // after the copy.
    std::unique_ptr<unsigned char, TurboBufferDeleter> owned(out);
    if (status != 0 || !out) throw ImageError::encodingFailed();
    return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace nadrel::image::detail

#pragma once

#include "Platform/Errors/Error.hpp"

#include <cstdint>

namespace nadrel::image {

/// Why bytes could not be turned into a picture or a picture into bytes.
class ImageError final : public Error {
public:
    enum class Case { unrecognizedFormat, damaged, tooManyPixels, encodingFailed };

    static ImageError unrecognizedFormat() {
        return ImageError(Case::unrecognizedFormat, "The data is not a JPEG, PNG or WebP image.");
    }
    static ImageError damaged() { return ImageError(Case::damaged, "The image data is damaged."); }
    /// Refused before decoding: the header announces more pixels than allowed.
    static ImageError tooManyPixels() {
        return ImageError(Case::tooManyPixels, "The image has more pixels than allowed.");
    }
    static ImageError encodingFailed() { return ImageError(Case::encodingFailed, "The image could not be encoded."); }

    Case errorCase() const noexcept { return case_; }

private:
    ImageError(Case errorCase, std::string description) : Error(std::move(description)), case_(errorCase) {}
    Case case_;
};

}  // namespace nadrel::image

#pragma once

#include "Platform/Errors/Error.hpp"

#include <exception>
#include <string>

namespace nadrel::media {

/// The media pipeline gave up on the loaded item. The description is fixed
/// per case; the pipeline's own diagnostic text is kept in detail() for the
/// log, and sourceError() holds the failure of the byte source that fed the
/// pipeline when that is what stopped it.
class MediaPlayerError final : public Error {
public:
    enum class Case { unsupportedFormat, decodeFailed, sourceFailed, playbackFailed };

    static std::string describe(Case errorCase) {
        switch (errorCase) {
        case Case::unsupportedFormat: return "The media format is not supported.";
        case Case::decodeFailed: return "The media could not be decoded.";
        case Case::sourceFailed: return "The media source could not be read.";
        case Case::playbackFailed: break;
        }
        return "The media could not be played.";
    }

    MediaPlayerError(Case errorCase, std::string detail, std::exception_ptr sourceError = nullptr)
        : Error(describe(errorCase)), case_(errorCase), detail_(std::move(detail)), sourceError_(std::move(sourceError)) {}

    Case errorCase() const noexcept { return case_; }
    const std::string& detail() const noexcept { return detail_; }
    const std::exception_ptr& sourceError() const noexcept { return sourceError_; }

private:
    Case case_;
    std::string detail_;
    std::exception_ptr sourceError_;
};

}  // namespace nadrel::media

#pragma once

#include "Platform/Errors/Error.hpp"

#include <cstdint>
#include <string>

namespace nadrel::media {

/// A media file or stream could not be opened, read or decoded by the
/// FFmpeg layer. `code` is FFmpeg's (a negative AVERROR), 0 when there is none.
class FfmpegError final : public Error {
public:
    enum class Case { openFailed, noAudioStream, decoderUnavailable, readFailed, decodeFailed, seekFailed, conversionFailed };

    FfmpegError(Case errorCase, std::int32_t code) : Error(describe(errorCase, code)), case_(errorCase), code_(code) {}

    Case errorCase() const noexcept { return case_; }
    std::int32_t code() const noexcept { return code_; }

private:
    static std::string describe(Case errorCase, std::int32_t code) {
        std::string head;
        switch (errorCase) {
            case Case::openFailed: head = "The media could not be opened"; break;
            case Case::noAudioStream: head = "The media has no audio stream"; break;
            case Case::decoderUnavailable: head = "No decoder is available for the audio stream"; break;
            case Case::readFailed: head = "The media could not be read"; break;
            case Case::decodeFailed: head = "The audio stream could not be decoded"; break;
            case Case::seekFailed: head = "The media could not be positioned"; break;
            case Case::conversionFailed: head = "The decoded samples could not be converted"; break;
        }
        return head + " (code " + std::to_string(code) + ").";
    }

    Case case_;
    std::int32_t code_;
};

}  // namespace nadrel::media

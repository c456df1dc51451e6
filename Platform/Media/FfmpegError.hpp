#pragma once

#include "Platform/Errors/Error.hpp"

#include <cstdint>
#include <string>

namespace nadrel::media {

/// A media file or stream could not be opened, read or decoded by the
/// FFmpeg layer. `code` is FFmpeg's (a negative AVERROR), 0 when there is none.
class FfmpegError final : public Error {
public:
    enum class Case {
        openFailed,
        noAudioStream,
        decoderUnavailable,
        readFailed,
        decodeFailed,
        seekFailed,
        conversionFailed,
        /// The stream declares or decodes to more channels than any output takes.
        tooManyChannels,
        /// The stream's rate changes part-way; the layer never converts rate.
        sampleRateChanged,
    };

    FfmpegError(Case errorCase, std::int32_t code) : Error(describe(errorCase, code)), case_(errorCase), code_(code) {}

    /// `channels` were declared or decoded; `limit` is the most the layer takes.
    static FfmpegError tooManyChannels(std::int64_t channels, std::int64_t limit) {
        FfmpegError error(Case::tooManyChannels, "The audio stream has " + std::to_string(channels) +
                                                     " channels; no output takes more than " + std::to_string(limit) +
                                                     ".");
        error.channels_ = channels;
        return error;
    }

    /// The stream opened at `openedRate` and a later frame came at `newRate`.
    static FfmpegError sampleRateChanged(std::int64_t openedRate, std::int64_t newRate) {
        FfmpegError error(Case::sampleRateChanged, "The audio stream changes its sample rate from " +
                                                       std::to_string(openedRate) + " Hz to " +
                                                       std::to_string(newRate) + " Hz part-way through.");
        error.sampleRate_ = newRate;
        return error;
    }

    Case errorCase() const noexcept { return case_; }
    std::int32_t code() const noexcept { return code_; }
    /// tooManyChannels: the channel count found; 0 otherwise.
    std::int64_t channels() const noexcept { return channels_; }
    /// sampleRateChanged: the rate the stream changed to; 0 otherwise.
    std::int64_t sampleRate() const noexcept { return sampleRate_; }

private:
    FfmpegError(Case errorCase, std::string description)
        : Error(std::move(description)), case_(errorCase), code_(0) {}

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
            case Case::tooManyChannels: head = "The audio stream has more channels than any output takes"; break;
            case Case::sampleRateChanged: head = "The audio stream changes its sample rate part-way through"; break;
        }
        return head + " (code " + std::to_string(code) + ").";
    }

    Case case_;
    std::int32_t code_;
    std::int64_t channels_ = 0;
    std::int64_t sampleRate_ = 0;
};

}  // namespace nadrel::media

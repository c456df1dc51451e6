#pragma once

#include "Platform/Errors/Error.hpp"

#include <cstdint>
#include <string>

namespace sorvan {

/// The failure of the DSD readers: header parsing, byte sources, seek
/// geometry, block reading and decoding. Failures of a byte source's own
/// reads are not wrapped; they reach the caller as the source raised them.
class SVCoreDSDDecoderError final : public nadrel::Error {
public:
    enum class Case {
        unsupportedExtension,
        ioError,
        invalidFormat,
        missingDataChunk,
        invalidHeader,
        unsupportedSampleRate,
        unsupportedCompression
    };

    /// "Unsupported DSD extension: <extension>"
    static SVCoreDSDDecoderError unsupportedExtension(const std::string& extension) {
        return {Case::unsupportedExtension, extension, "Unsupported DSD extension: " + extension};
    }
    /// "DSD I/O error: <message>"
    static SVCoreDSDDecoderError ioError(const std::string& message) {
        return {Case::ioError, message, "DSD I/O error: " + message};
    }
    static SVCoreDSDDecoderError invalidFormat() { return {Case::invalidFormat, {}, "Invalid DSD format"}; }
    static SVCoreDSDDecoderError missingDataChunk() { return {Case::missingDataChunk, {}, "DSD data chunk not found"}; }
    static SVCoreDSDDecoderError invalidHeader() { return {Case::invalidHeader, {}, "Invalid DSD header"}; }
    /// "Unsupported DSD sample rate: <rate> Hz"; the payload is the rate in decimal.
    static SVCoreDSDDecoderError unsupportedSampleRate(std::int64_t rate) {
        const std::string text = std::to_string(rate);
        return {Case::unsupportedSampleRate, text, "Unsupported DSD sample rate: " + text + " Hz"};
    }
    /// "Unsupported DSD compression: <type>"; the payload is the file's
    /// compression type, trailing spaces dropped, unprintable bytes as "?".
    static SVCoreDSDDecoderError unsupportedCompression(const std::string& type) {
        return {Case::unsupportedCompression, type, "Unsupported DSD compression: " + type};
    }

    Case kind() const noexcept { return kind_; }
    /// The extension of unsupportedExtension, the message of ioError, the
    /// rate of unsupportedSampleRate or the type of unsupportedCompression;
    /// empty otherwise.
    const std::string& payload() const noexcept { return payload_; }

private:
    SVCoreDSDDecoderError(Case kind, std::string payload, std::string text)
        : Error(std::move(text)), kind_(kind), payload_(std::move(payload)) {}

    Case kind_;
    std::string payload_;
};

}  // namespace sorvan

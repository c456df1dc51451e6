#pragma once

#include "Platform/Errors/Error.hpp"

#include <string>

namespace sorvan {

/// The failure of a general audio decoder; the description is its plain text.
class SVCoreDecoderError final : public nadrel::Error {
public:
    enum class Case { ioError, healthCheckFailed, invalidHeader, unsupportedFormat, corruptedData, cannotOpen, timedOut };

    /// "I/O error: <message>"
    static SVCoreDecoderError ioError(const std::string& message) {
        return {Case::ioError, message, "I/O error: " + message};
    }
    /// "Health check failed: <message>"
    static SVCoreDecoderError healthCheckFailed(const std::string& message) {
        return {Case::healthCheckFailed, message, "Health check failed: " + message};
    }
    static SVCoreDecoderError invalidHeader() { return {Case::invalidHeader, {}, "Invalid header"}; }
    static SVCoreDecoderError unsupportedFormat() { return {Case::unsupportedFormat, {}, "Unsupported format"}; }
    static SVCoreDecoderError corruptedData() { return {Case::corruptedData, {}, "Corrupted data"}; }
    static SVCoreDecoderError cannotOpen() { return {Case::cannotOpen, {}, "Cannot open file"}; }
    static SVCoreDecoderError timedOut() { return {Case::timedOut, {}, "Open timed out"}; }

    Case kind() const noexcept { return kind_; }
    /// The message of ioError and healthCheckFailed; empty otherwise.
    const std::string& message() const noexcept { return message_; }

private:
    SVCoreDecoderError(Case kind, std::string message, std::string text)
        : Error(std::move(text)), kind_(kind), message_(std::move(message)) {}

    Case kind_;
    std::string message_;
};

}  // namespace sorvan

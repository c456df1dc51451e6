// DSF/DFF headers from outside, then a decode of what they describe. The
// parser and decoder may refuse input only with SVCoreDSDDecoderError; any
// other exception, a crash or a sanitizer report is a finding.
#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"
#include "SorvanCore/DSD/SVCoreDSDPCMDecoder.hpp"
#include "tests/fuzz/FuzzByteSource.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sorvan::fuzzing::FuzzByteSource source(data, size);
    std::optional<sorvan::SVCoreDSDSourceInfo> info;
    try {
        info = sorvan::SVCoreDSDHeaderParser::parse(source);
    } catch (const sorvan::SVCoreDSDDecoderError&) {
        return 0;
    }
    try {
        std::size_t bytes = 0;
        sorvan::SVCoreDSDPCMDecoder::decodePCM16(source, info, std::nullopt, [] { return false; },
                                                 [&](std::span<const std::uint8_t> chunk) { bytes += chunk.size(); });
    } catch (const sorvan::SVCoreDSDDecoderError&) {
    }
    return 0;
}

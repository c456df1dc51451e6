#pragma once

// DSD fixtures for the Direct Output DSD tests: DSF and DFF files made at
// test time by the audio core's test writers (no installed tool writes DSD).

#include "SorvanCore/DSD/SVCoreDSDPCMDecoder.hpp"
#include "SorvanCore/DSD/SVCoreRandomAccessByteSource.hpp"
#include "tests/SorvanCore/DSD/DsdFixtureWriter.hpp"

#include <filesystem>
#include <vector>

namespace nadrel::testing {

/// A stereo 1 kHz/1.3 kHz-ish sine as DSD at `dsdRate` for `seconds`,
/// written as DSF or DFF; returns the per-channel MSB-first bytes.
inline std::vector<sorvan::testing::Bytes> writeDSDFixture(const std::filesystem::path& path, std::int64_t dsdRate,
                                                           double seconds, bool dff = false, int channels = 2) {
    const auto samples = static_cast<std::uint64_t>(seconds * static_cast<double>(dsdRate)) / 8 * 8;
    auto data = sorvan::testing::sineChannels(channels, dsdRate, samples);
    if (dff) {
        sorvan::testing::writeFile(path, sorvan::testing::makeDff(data, {.sampleRate = dsdRate}));
    } else {
        sorvan::testing::writeFile(path, sorvan::testing::makeDsf(data, samples, {.sampleRate = dsdRate}));
    }
    return data;
}

/// Every float chunk of one decode through `source`, joined.
inline std::vector<std::uint8_t> decodeAllFloat(sorvan::SVCoreRandomAccessByteSource& source,
                                                const sorvan::SVCoreDSDDecodeOptions& options) {
    std::vector<std::uint8_t> out;
    sorvan::SVCoreDSDPCMDecoder::decodePCMFloat32(source, std::nullopt, options, std::nullopt, {},
                                                  [&](std::span<const std::uint8_t> chunk) {
                                                      out.insert(out.end(), chunk.begin(), chunk.end());
                                                  });
    return out;
}

}  // namespace nadrel::testing

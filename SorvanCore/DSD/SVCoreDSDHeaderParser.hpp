#pragma once

#include "SorvanCore/DSD/SVCoreDSDSourceInfo.hpp"
#include "SorvanCore/DSD/SVCoreRandomAccessByteSource.hpp"

#include <cstdint>
#include <filesystem>

namespace sorvan {

/// Reads the facts of a DSF or DFF (DSDIFF) file by walking its chunks just
/// far enough. Stateless; safe from any thread; blocks on the source's reads.
/// The container is chosen by content, not by name.
struct SVCoreDSDHeaderParser {
    /// Files larger than this many channels or DSF blocks larger than this
    /// are refused as damaged: real files have at most 6 channels and
    /// 4096-byte blocks, and the readers size buffers by these values.
    static constexpr std::int64_t kMaxChannels = 64;
    static constexpr std::int64_t kMaxDSFBlockSize = 1 << 20;
    /// The DSD rates read: whole multiples of DSD64 in either family
    /// (44,100 x 64 or 48,000 x 64, the rates DoP carries) up to DSD1024, the
    /// range the decoder's defaults are made for. Any other rate is damage or
    /// a hostile header: decoded as DSD it gives loud noise, or a decode that
    /// ends at once in silence.
    static constexpr std::int64_t kBaseSampleRate = 2'822'400;
    static constexpr std::int64_t kBase48SampleRate = 3'072'000;
    static constexpr std::int64_t kMaxMultiple = 16;
    static constexpr bool isSupportedSampleRate(std::int64_t rate) noexcept {
        const auto inFamily = [rate](std::int64_t base) {
            return rate >= base && rate <= kMaxMultiple * base && rate % base == 0;
        };
        return inFamily(kBaseSampleRate) || inFamily(kBase48SampleRate);
    }

    /// The file's name plays no part: stored copies are named by their
    /// track (".media", or no extension at all), and a DFF file named ".dsf"
    /// is still a DFF file. Throws SVCoreDSDDecoderError ioError when the
    /// file cannot be opened; otherwise as parse(byteSource).
    static SVCoreDSDSourceInfo parse(const std::filesystem::path& url);

    /// Throws SVCoreDSDDecoderError: invalidHeader (short source or head,
    /// damaged chunk sizes or fields), invalidFormat (neither "DSD " nor
    /// "FRM8"/"DSD "), missingDataChunk (no rate, channels or data after the
    /// walk), unsupportedSampleRate (a rate isSupportedSampleRate refuses),
    /// unsupportedCompression (a DFF whose "CMPR" is not "DSD ", such as
    /// DST). A failing read of the source is passed on unchanged.
    static SVCoreDSDSourceInfo parse(SVCoreRandomAccessByteSource& byteSource);
};

}  // namespace sorvan

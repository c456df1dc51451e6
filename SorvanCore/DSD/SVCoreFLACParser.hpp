#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace sorvan {

/// Reads the stream facts of a local FLAC file from its STREAMINFO block,
/// decoding no audio. Never throws: any file that does not begin "fLaC" with
/// a 34-byte STREAMINFO as its first block, or that gives a rate or total of
/// 0 (unknown), gives none.
struct SVCoreFLACParser {
    struct FLACMeta {
        std::int64_t sampleRate = 0;
        std::int64_t channels = 0;
        std::int64_t bitsPerSample = 0;
        /// Per channel.
        std::uint64_t totalSamples = 0;

        /// Seconds; 0 without a rate.
        double duration() const noexcept {
            return sampleRate > 0 ? static_cast<double>(totalSamples) / static_cast<double>(sampleRate) : 0.0;
        }
        bool operator==(const FLACMeta&) const = default;
    };

    static std::optional<FLACMeta> parse(const std::filesystem::path& url) noexcept;
};

}  // namespace sorvan

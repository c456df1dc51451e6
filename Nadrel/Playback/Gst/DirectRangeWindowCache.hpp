#pragma once

#include "Nadrel/Playback/DirectRangeReader.hpp"
#include "Nadrel/Playback/DirectRangeResourceLoader.hpp"
#include "Platform/Media/MediaByteSource.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

namespace nadrel {

/// A remote file read through the byte-range loader, for a media pipeline
/// that seeks before almost every small read: each miss fetches one window
/// of read-ahead from the asked offset on, and the reads that follow are
/// answered from it, so a sequential pass costs one Range request per
/// window instead of one per read. The window starts small, because a
/// demuxer first probes here and there (the header, the tags at the end),
/// and doubles up to its largest size while the misses follow one another.
class DirectRangeWindowCache final : public media::MediaByteSource {
public:
    static constexpr std::size_t kDefaultWindowBytes = 1024 * 1024;
    static constexpr std::size_t kFirstWindowBytes = 64 * 1024;

    /// `size` is the resource's length as the loader's probe gave it.
    DirectRangeWindowCache(std::shared_ptr<DirectRangeResourceLoader> loader, std::int64_t size,
                           std::size_t windowBytes = kDefaultWindowBytes);

    bool seekable() const override { return true; }
    std::int64_t size() const override { return size_; }
    /// Fills `out` whole unless the file ends first. One caller at a time.
    std::size_t read(std::int64_t offset, std::span<std::byte> out) override;
    void cancel() override { stop_.request_stop(); }

    /// Range requests made so far.
    std::int64_t fetches() const noexcept { return fetches_.load(); }

private:
    std::shared_ptr<DirectRangeResourceLoader> loader_;
    DirectRangeReader reader_;
    std::int64_t size_;
    std::size_t windowBytes_;
    std::stop_source stop_;
    std::atomic<std::int64_t> fetches_{0};

    // Touched only by read(), which the pipeline calls from one streaming
    // thread at a time.
    struct Window {
        std::int64_t start = 0;
        std::vector<std::byte> bytes;
        std::uint64_t lastUse = 0;
        std::int64_t end() const { return start + static_cast<std::int64_t>(bytes.size()); }
    };
    /// A few windows, so a glance at the end of the file (tags, an index)
    /// does not throw away the window the pass will come back to.
    static constexpr std::size_t kWindows = 4;
    std::vector<Window> windows_;
    std::uint64_t uses_ = 0;
    std::int64_t lastFetchEnd_ = -1;
    std::size_t nextWindowBytes_;
};

}  // namespace nadrel

#include "Nadrel/Playback/Gst/DirectRangeWindowCache.hpp"

#include "Platform/Errors/Error.hpp"

#include <algorithm>
#include <cstring>

namespace nadrel {

DirectRangeWindowCache::DirectRangeWindowCache(std::shared_ptr<DirectRangeResourceLoader> loader, std::int64_t size,
                                               std::size_t windowBytes)
    : loader_(std::move(loader)),
      reader_(*loader_),
      size_(std::max<std::int64_t>(size, 0)),
      windowBytes_(std::max<std::size_t>(windowBytes, 1)) {}

std::size_t DirectRangeWindowCache::read(std::int64_t offset, std::span<std::byte> out) {
    if (offset < 0) offset = 0;
    std::size_t filled = 0;
    while (filled < out.size()) {
        if (stop_.stop_requested()) throw CancellationError();
        const std::int64_t at = offset + static_cast<std::int64_t>(filled);
        if (at >= size_) break;
        const std::int64_t windowEnd = windowStart_ + static_cast<std::int64_t>(window_.size());
        if (at < windowStart_ || at >= windowEnd) {
            const auto want = std::max<std::int64_t>(static_cast<std::int64_t>(windowBytes_),
                                                     static_cast<std::int64_t>(out.size() - filled));
            const auto length = std::min<std::int64_t>(want, size_ - at);
            window_.assign(static_cast<std::size_t>(length), std::byte{0});
            windowStart_ = at;
            ++fetches_;
            try {
                reader_.read(at, window_, stop_.get_token());
            } catch (...) {
                window_.clear();
                throw;
            }
            continue;
        }
        const auto from = static_cast<std::size_t>(at - windowStart_);
        const auto count = std::min(out.size() - filled, window_.size() - from);
        std::memcpy(out.data() + filled, window_.data() + from, count);
        filled += count;
    }
    return filled;
}

}  // namespace nadrel

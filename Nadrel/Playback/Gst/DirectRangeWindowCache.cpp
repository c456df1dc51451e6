/*
 * Answers reads at any offset from a small set of cached byte windows. read() copies what a window
 * holds; on a miss it fills a free window, or the least recently used one, through the range
 * reader and goes on copying, so one call can cross several windows. The window list and growth
 * state have no lock, while cancel() reaches a running read through the stop token.
 */
#include "Nadrel/Playback/Gst/DirectRangeWindowCache.hpp"

#include "Platform/Errors/Error.hpp"

#include <algorithm>
#include <cstring>

namespace nadrel {

// A negative size becomes 0, which makes read() return 0 without a request.
DirectRangeWindowCache::DirectRangeWindowCache(std::shared_ptr<DirectRangeResourceLoader> loader, std::int64_t size,
                                               std::size_t windowBytes)
    : loader_(std::move(loader)),
      reader_(*loader_),
      size_(std::max<std::int64_t>(size, 0)),
      windowBytes_(std::max<std::size_t>(windowBytes, 1)),
      nextWindowBytes_(std::min(kFirstWindowBytes, windowBytes_)) {}

std::size_t DirectRangeWindowCache::read(std::int64_t offset, std::span<std::byte> out) {
    if (offset < 0) offset = 0;
    std::size_t filled = 0;
    while (filled < out.size()) {
        if (stop_.stop_requested()) throw CancellationError();
        const std::int64_t at = offset + static_cast<std::int64_t>(filled);
        if (at >= size_) break;
        auto hit = std::find_if(windows_.begin(), windows_.end(),
                                [&](const Window& window) { return at >= window.start && at < window.end(); });
        if (hit == windows_.end()) {
            // A miss where the last fetch ended continues a sequential pass.
            nextWindowBytes_ = at == lastFetchEnd_ ? std::min(nextWindowBytes_ * 2, windowBytes_)
                                                   : std::min(kFirstWindowBytes, windowBytes_);
            // A read larger than the window is fetched in one go. With the default sizes and 4 KiB
            // reads from offset 0, the first miss asks for 64 KiB and the miss at 65536 for 128
            // KiB.
            const auto want = std::max<std::int64_t>(static_cast<std::int64_t>(nextWindowBytes_),
                                                     static_cast<std::int64_t>(out.size() - filled));
            const auto length = std::min<std::int64_t>(want, size_ - at);
            if (windows_.size() < kWindows) {
                windows_.emplace_back();
                hit = windows_.end() - 1;
            } else {
                hit = std::min_element(windows_.begin(), windows_.end(),
                                       [](const Window& a, const Window& b) { return a.lastUse < b.lastUse; });
            }
            hit->start = at;
            hit->bytes.assign(static_cast<std::size_t>(length), std::byte{0});
            ++fetches_;
            try {
                reader_.read(at, hit->bytes, stop_.get_token());
            } catch (...) {
                // The buffer was zero-filled before the fetch, so a failure must empty it: a
                // window without bytes matches no offset, and the zeros are not served as data.
                hit->bytes.clear();
                throw;
            }
            lastFetchEnd_ = hit->end();
        }
        hit->lastUse = ++uses_;
        const auto from = static_cast<std::size_t>(at - hit->start);
        const auto count = std::min(out.size() - filled, hit->bytes.size() - from);
        std::memcpy(out.data() + filled, hit->bytes.data() + from, count);
        filled += count;
    }
    return filled;
}

}  // namespace nadrel

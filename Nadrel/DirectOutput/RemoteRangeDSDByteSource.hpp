#pragma once

#include "Nadrel/Server/CustomHTTPHeaders.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "SorvanCore/DSD/SVCoreRandomAccessByteSource.hpp"

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace nadrel {

class TaskPool;

/// How a RemoteRangeDSDByteSource is set up besides its address.
struct RemoteRangeDSDByteSourceOptions {
    /// Trust store and clock for the session (tests).
    http::HttpSessionConfiguration session = {};
    /// When given, constructing on this executor's thread is refused
    /// (std::logic_error): a probe there would freeze the interface.
    MainExecutor* main = nullptr;
};

/// A DSF or DFF file on the music server read through HTTP byte ranges in
/// fixed blocks of 256 KiB, keeping at most 8 blocks (about 2 MiB) in
/// memory, so the DSD header parser and decoder can read it like a file.
///
/// Every request blocks the calling thread (at most 30 s); construction
/// probes the server with "bytes=0-0". Never construct one on the main
/// thread: `open` runs the probe on a worker and delivers the source on the
/// main executor. Reads may come from any thread; the cache is guarded by
/// one lock that is never held across a request. A block is cached only when
/// it arrived whole: status 206, a Content-Range that starts at the block and
/// ends at its last byte, and a body of exactly that size.
///
/// Lines go to runtimeLog under "playback".
class RemoteRangeDSDByteSource final : public sorvan::SVCoreRandomAccessByteSource {
public:
    static constexpr std::uint64_t kBlockSize = 262'144;
    static constexpr std::size_t kMaxCachedBlocks = 8;
    static constexpr double kRequestTimeoutSeconds = 20;
    static constexpr double kResponseWaitSeconds = 30;

    /// Counters of successful range responses.
    struct Totals {
        std::int64_t requestCount = 0;
        std::int64_t receivedBytes = 0;
        std::int64_t servedBytes = 0;
        bool operator==(const Totals&) const = default;
    };

    using Options = RemoteRangeDSDByteSourceOptions;

    /// Probes the server. Throws ExclusivePCMError::unsupportedFormat when
    /// the reply is not a 206 with a known total length, http::HttpError on
    /// transport failures (unchanged), std::logic_error on the main thread.
    RemoteRangeDSDByteSource(std::string url, CustomHTTPHeaders headers, Options options = {});
    ~RemoteRangeDSDByteSource() override;
    RemoteRangeDSDByteSource(const RemoteRangeDSDByteSource&) = delete;
    RemoteRangeDSDByteSource& operator=(const RemoteRangeDSDByteSource&) = delete;

    using OpenCompletion = std::function<void(std::shared_ptr<RemoteRangeDSDByteSource>, std::exception_ptr)>;
    /// Probes on `worker` and calls `completion` on `main` with the source or
    /// the probe's failure (exactly one of the two). The main thread never
    /// waits for the network.
    static void open(std::string url, CustomHTTPHeaders headers, TaskPool& worker, MainExecutor& main,
                     OpenCompletion completion, Options options = {});

    // SVCoreRandomAccessByteSource
    std::uint64_t length() const noexcept override { return length_; }
    /// Bytes from `offset` (fewer at the end, none for a count ≤ 0, an
    /// offset at or past the end, or after close()). Throws
    /// ExclusivePCMError::unsupportedFormat for a block that did not arrive
    /// whole (nothing is cached then) and http::HttpError unchanged.
    std::vector<std::uint8_t> read(std::uint64_t offset, std::ptrdiff_t count) override;
    /// Drops the cache, cancels requests in flight and logs the totals;
    /// later reads give no bytes. Final; twice does no harm.
    void close() noexcept override;

    const std::string& url() const noexcept { return url_; }
    Totals totals() const;
    /// Offsets of the cached blocks, least recently fetched first.
    std::vector<std::uint64_t> cachedBlockOffsets() const;

private:
    struct RangeResponse;
    RangeResponse fetch(std::uint64_t first, std::uint64_t last);
    std::shared_ptr<const std::vector<std::uint8_t>> block(std::uint64_t offset);

    std::string url_;
    CustomHTTPHeaders headers_;
    std::unique_ptr<http::HttpSession> session_;
    std::uint64_t length_ = 0;
    std::stop_source closing_;

    mutable Mutex lock_;
    std::map<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>> blocks_ GUARDED_BY(lock_);
    std::deque<std::uint64_t> blockOrder_ GUARDED_BY(lock_);
    Totals totals_ GUARDED_BY(lock_);
    bool closed_ GUARDED_BY(lock_) = false;
};

}  // namespace nadrel

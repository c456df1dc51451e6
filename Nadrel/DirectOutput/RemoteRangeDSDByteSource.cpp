#include "Nadrel/DirectOutput/RemoteRangeDSDByteSource.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/DirectOutput/ExclusivePCMError.hpp"
#include "Platform/Concurrency/TaskPool.hpp"
#include "Platform/Errors/Error.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace nadrel {

/// One range reply as the source uses it.
struct RemoteRangeDSDByteSource::RangeResponse {
    int status = 0;
    std::vector<std::uint8_t> data;
    /// First and last byte the server says it sent ("Content-Range").
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;
    std::optional<std::uint64_t> totalLength;
    /// Body bytes received (the whole body, even past what was kept).
    std::int64_t receivedBytes = 0;
};

namespace {

std::optional<std::uint64_t> unsignedDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct ParsedContentRange {
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;
    std::optional<std::uint64_t> total;
};

/// "bytes <start>-<end>/<total>", where the total may be "*". A value that
/// does not read gives nothing at all.
ParsedContentRange parseRange(const std::optional<std::string>& header) {
    if (!header) return {};
    std::string_view value = *header;
    constexpr std::string_view kUnit = "bytes ";
    if (value.substr(0, kUnit.size()) != kUnit) return {};
    value.remove_prefix(kUnit.size());
    const auto slash = value.find('/');
    const std::string_view span = value.substr(0, slash);
    const std::string_view totalText = slash == std::string_view::npos ? std::string_view{} : value.substr(slash + 1);
    const auto dash = span.find('-');
    if (dash == std::string_view::npos || span.find('-', dash + 1) != std::string_view::npos) return {};
    const auto start = unsignedDecimal(span.substr(0, dash));
    const auto end = unsignedDecimal(span.substr(dash + 1));
    if (!start || !end || *end < *start) return {};
    return {start, end, unsignedDecimal(totalText)};
}

/// Collects one reply, keeping at most `keep` body bytes: a server that
/// sends far more than asked (a whole file for a range) is cut off early.
class RangeCollector final : public http::HttpStreamHandler {
public:
    explicit RangeCollector(std::size_t keep) : keep_(keep) {}

    bool didReceiveResponse(const http::HttpResponse& head) override {
        head_ = head;
        return true;
    }
    bool didReceiveData(std::span<const std::byte> bytes) override {
        received_ += static_cast<std::int64_t>(bytes.size());
        const std::size_t room = keep_ - std::min(keep_, data_.size());
        const std::size_t take = std::min(room, bytes.size());
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
        data_.insert(data_.end(), first, first + take);
        return take == bytes.size();  // more than asked: stop here
    }

    http::HttpResponse head_;
    std::vector<std::uint8_t> data_;
    std::int64_t received_ = 0;

private:
    std::size_t keep_;
};

}  // namespace

RemoteRangeDSDByteSource::RemoteRangeDSDByteSource(std::string url, CustomHTTPHeaders headers, Options options)
    : url_(std::move(url)), headers_(std::move(headers)) {
    if (options.main != nullptr && options.main->isCurrent())
        throw std::logic_error("RemoteRangeDSDByteSource: the probe must not run on the main thread");
    auto configuration = options.session;
    configuration.resourceTimeoutSeconds = kResponseWaitSeconds;
    session_ = std::make_unique<http::HttpSession>(configuration);

    auto probe = fetch(0, 0);
    if (probe.status != 206 || !probe.totalLength) throw ExclusivePCMError::unsupportedFormat();
    length_ = *probe.totalLength;
    {
        MutexLock guard(lock_);
        totals_.requestCount = 1;
        totals_.receivedBytes = static_cast<std::int64_t>(probe.data.size());
        totals_.servedBytes = static_cast<std::int64_t>(probe.data.size());
    }
    runtimeLog("playback",
               "dsd-source=range total=" + std::to_string(length_) + " block=" + std::to_string(kBlockSize));
}

RemoteRangeDSDByteSource::~RemoteRangeDSDByteSource() {
    closing_.request_stop();
}

void RemoteRangeDSDByteSource::open(std::string url, CustomHTTPHeaders headers, TaskPool& worker, MainExecutor& main,
                                    OpenCompletion completion, Options options) {
    options.main = &main;
    worker.submit([url = std::move(url), headers = std::move(headers), &main, completion = std::move(completion),
                   options = std::move(options)](std::stop_token) mutable {
        std::shared_ptr<RemoteRangeDSDByteSource> source;
        std::exception_ptr error;
        try {
            source = std::make_shared<RemoteRangeDSDByteSource>(std::move(url), std::move(headers), options);
        } catch (...) {
            error = std::current_exception();
        }
        main.post([completion = std::move(completion), source = std::move(source), error]() mutable {
            completion(std::move(source), error);
        });
    });
}

RemoteRangeDSDByteSource::RangeResponse RemoteRangeDSDByteSource::fetch(std::uint64_t first, std::uint64_t last) {
    http::HttpRequest request(url_, kRequestTimeoutSeconds);
    headers_.apply(request);
    request.setHeader("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
    // Keep one byte more than asked, so an over-long body is seen as such.
    RangeCollector collector(static_cast<std::size_t>(last - first + 2));
    session_->stream(request, collector, closing_.get_token());

    RangeResponse response;
    response.status = collector.head_.statusCode;
    response.data = std::move(collector.data_);
    response.receivedBytes = collector.received_;
    const auto range = parseRange(collector.head_.header("Content-Range"));
    response.start = range.start;
    response.end = range.end;
    response.totalLength = range.total;
    if (!response.totalLength) {
        // Without a total in Content-Range, Content-Length counts as the
        // file's length only when it is longer than the part that came: for
        // a 206 it is normally the part's own size, and taking that as the
        // length would end the track after the first range.
        const auto contentLength = unsignedDecimal(collector.head_.header("Content-Length").value_or(""));
        const std::uint64_t part =
            range.start && range.end ? *range.end - *range.start + 1 : static_cast<std::uint64_t>(response.data.size());
        if (contentLength && *contentLength > part) response.totalLength = contentLength;
    }
    return response;
}

std::shared_ptr<const std::vector<std::uint8_t>> RemoteRangeDSDByteSource::block(std::uint64_t offset) {
    {
        MutexLock guard(lock_);
        if (closed_) return nullptr;
        if (const auto found = blocks_.find(offset); found != blocks_.end()) return found->second;
    }
    const std::uint64_t last = std::min(offset + kBlockSize - 1, length_ - 1);
    RangeResponse response;
    try {
        response = fetch(offset, last);
    } catch (const CancellationError&) {
        MutexLock guard(lock_);
        if (closed_) return nullptr;
        throw;
    }
    if (response.status == 200) {
        runtimeLog("playback", "dsd-source=range unusable reason=origin-ignored-range receivedBytes=" +
                                   std::to_string(response.receivedBytes));
        throw ExclusivePCMError::unsupportedFormat();
    }
    // Only a whole block is kept: a short body would otherwise be cached and
    // read as the end of the file, and the track would stop early as if it
    // had played to its end.
    const std::uint64_t expected = last - offset + 1;
    if (response.status != 206 || response.start != offset || response.end != last ||
        response.data.size() != expected) {
        runtimeLog("playback", "dsd-source=range unusable reason=incomplete-block offset=" + std::to_string(offset) +
                                   " status=" + std::to_string(response.status) +
                                   " receivedBytes=" + std::to_string(response.receivedBytes));
        throw ExclusivePCMError::unsupportedFormat();
    }
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(response.data));
    MutexLock guard(lock_);
    if (closed_) return nullptr;
    blocks_[offset] = bytes;
    blockOrder_.erase(std::remove(blockOrder_.begin(), blockOrder_.end(), offset), blockOrder_.end());
    blockOrder_.push_back(offset);
    totals_.requestCount += 1;
    totals_.receivedBytes += static_cast<std::int64_t>(bytes->size());
    totals_.servedBytes += static_cast<std::int64_t>(bytes->size());
    while (blockOrder_.size() > kMaxCachedBlocks) {
        blocks_.erase(blockOrder_.front());
        blockOrder_.pop_front();
    }
    return bytes;
}

std::vector<std::uint8_t> RemoteRangeDSDByteSource::read(std::uint64_t offset, std::ptrdiff_t count) {
    std::vector<std::uint8_t> out;
    if (count <= 0 || offset >= length_) return out;
    const std::uint64_t end = std::min(offset + static_cast<std::uint64_t>(count), length_);
    out.reserve(static_cast<std::size_t>(end - offset));
    while (offset < end) {
        const std::uint64_t start = offset / kBlockSize * kBlockSize;
        const auto bytes = block(start);
        if (!bytes) break;
        const std::uint64_t blockEnd = start + bytes->size();
        if (offset >= blockEnd) break;
        const std::uint64_t stop = std::min(end, blockEnd);
        out.insert(out.end(), bytes->begin() + static_cast<std::ptrdiff_t>(offset - start),
                   bytes->begin() + static_cast<std::ptrdiff_t>(stop - start));
        offset = stop;
    }
    return out;
}

void RemoteRangeDSDByteSource::close() noexcept {
    Totals totals;
    {
        MutexLock guard(lock_);
        if (closed_) return;
        closed_ = true;
        blocks_.clear();
        blockOrder_.clear();
        totals = totals_;
    }
    closing_.request_stop();
    runtimeLog("playback", "dsd-source=range closed requests=" + std::to_string(totals.requestCount) +
                               " receivedBytes=" + std::to_string(totals.receivedBytes) +
                               " servedBytes=" + std::to_string(totals.servedBytes));
}

RemoteRangeDSDByteSource::Totals RemoteRangeDSDByteSource::totals() const {
    MutexLock guard(lock_);
    return totals_;
}

std::vector<std::uint64_t> RemoteRangeDSDByteSource::cachedBlockOffsets() const {
    MutexLock guard(lock_);
    return {blockOrder_.begin(), blockOrder_.end()};
}

}  // namespace nadrel

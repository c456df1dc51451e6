#pragma once

// A device stream at a card's pace that keeps nothing; optionally one that
// is unplugged after some periods.
#include "Platform/Audio/PcmSink.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace nadrel::testing {

/// Each write returns after the time its frames take at the stream's rate.
/// With `goodPeriods`, the card is unplugged after that many writes: from
/// then on every write answers -ENODEV, as ALSA does, and `failedAt`
/// receives when the first failing write happened (steady clock ticks; it
/// outlives the sink, which goes with the stopped engine).
class PacedPcmSink final : public audio::PcmSink {
public:
    explicit PacedPcmSink(audio::PcmFormat format, std::optional<int> goodPeriods = std::nullopt,
                          std::shared_ptr<std::atomic<std::int64_t>> failedAt = {})
        : format_(format), goodPeriods_(goodPeriods), failedAt_(std::move(failedAt)) {}
    const audio::PcmFormat& format() const noexcept override { return format_; }
    long write(const void*, std::size_t frames) noexcept override {
        if (written_ == 0) start_ = std::chrono::steady_clock::now();
        if (goodPeriods_ && periods_++ >= *goodPeriods_) {
            if (failedAt_ && !failedAt_->load())
                failedAt_->store(std::chrono::steady_clock::now().time_since_epoch().count());
            return -19;
        }
        written_ += frames;
        std::this_thread::sleep_until(start_ + std::chrono::microseconds(written_ * 1'000'000 / format_.sampleRate));
        return static_cast<long>(frames);
    }
    void drain() noexcept override {}
    void drop() noexcept override {}
    long delayFrames() noexcept override { return 0; }

private:
    audio::PcmFormat format_;
    std::optional<int> goodPeriods_;
    std::shared_ptr<std::atomic<std::int64_t>> failedAt_;
    int periods_ = 0;
    std::uint64_t written_ = 0;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace nadrel::testing

#pragma once

// An in-memory byte source for tests: it can answer in small pieces (as a
// network source may) and fail on a chosen read.

#include "SorvanCore/DSD/SVCoreRandomAccessByteSource.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>

namespace sorvan::testing {

struct InjectedReadFailure : std::runtime_error {
    InjectedReadFailure() : std::runtime_error("injected read failure") {}
};

class MemoryByteSource final : public SVCoreRandomAccessByteSource {
public:
    explicit MemoryByteSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    /// At most this many bytes per read.
    std::size_t maxPiece = std::numeric_limits<std::size_t>::max();
    /// The read with this index (from 0) throws; negative: never.
    long failOnRead = -1;
    /// Reported length, when it should differ from the bytes held.
    std::optional<std::uint64_t> lengthOverride;

    std::uint64_t length() const noexcept override { return lengthOverride.value_or(bytes_.size()); }
    std::vector<std::uint8_t> read(std::uint64_t offset, std::ptrdiff_t count) override {
        const long index = reads_++;
        if (index == failOnRead) throw InjectedReadFailure();
        if (count <= 0 || offset >= bytes_.size()) return {};
        const std::size_t n = std::min({static_cast<std::size_t>(count), maxPiece,
                                        static_cast<std::size_t>(bytes_.size() - offset)});
        return {bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                bytes_.begin() + static_cast<std::ptrdiff_t>(offset + n)};
    }
    void close() noexcept override { closed_ = true; }

    long readCount() const { return reads_; }
    bool closed() const { return closed_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::atomic<long> reads_{0};
    bool closed_ = false;
};

}  // namespace sorvan::testing

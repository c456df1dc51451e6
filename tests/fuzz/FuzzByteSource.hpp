#pragma once

// The fuzzer's input as a byte source. It answers in pieces of at most 4096
// bytes, as a network source may, so the readers' joining of short reads is
// exercised too.

#include "SorvanCore/DSD/SVCoreRandomAccessByteSource.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace sorvan::fuzzing {

class FuzzByteSource final : public SVCoreRandomAccessByteSource {
public:
    FuzzByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint64_t length() const noexcept override { return size_; }
    std::vector<std::uint8_t> read(std::uint64_t offset, std::ptrdiff_t count) override {
        if (count <= 0 || offset >= size_) return {};
        const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(count), 4096, size_ - offset});
        return {data_ + offset, data_ + offset + n};
    }
    void close() noexcept override {}

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace sorvan::fuzzing

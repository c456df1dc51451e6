#pragma once

// Shared fixtures of the DoP tests: deterministic per-channel DSD bytes,
// written as real DSF and DFF files by the DSD tests' fixture writer, and a
// byte source that counts closes and can run a hook inside a read.

#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"
#include "tests/SorvanCore/DSD/DsdFixtureWriter.hpp"
#include "tests/SorvanCore/DSD/MemoryByteSource.hpp"
#include "tests/SorvanCore/DSD/TempFolder.hpp"

#include <functional>
#include <random>

namespace sorvan::testing {

inline std::vector<Bytes> randomChannels(std::size_t channels, std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Bytes> out(channels, Bytes(bytes));
    for (auto& channel : out)
        for (auto& byte : channel) byte = static_cast<std::uint8_t>(random());
    return out;
}

inline Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    from = std::min(from, bytes.size());
    to = std::min(to, bytes.size());
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

/// A DSD file on disk together with its channels' MSB-first bytes.
struct DoPFixture {
    std::filesystem::path path;
    std::vector<Bytes> channels;
    SVCoreDSDSourceInfo info;
};

inline DoPFixture writeDsf(const TempFolder& folder, const std::string& name, const std::vector<Bytes>& channels,
                           const DsfLayout& layout = {}) {
    const auto path = folder / name;
    writeFile(path, makeDsf(channels, channels.front().size() * 8, layout));
    return {path, channels, SVCoreDSDHeaderParser::parse(path)};
}

inline DoPFixture writeDff(const TempFolder& folder, const std::string& name, const std::vector<Bytes>& channels,
                           const DffLayout& layout = {}) {
    const auto path = folder / name;
    writeFile(path, makeDff(channels, layout));
    return {path, channels, SVCoreDSDHeaderParser::parse(path)};
}

/// Wraps a memory source: counts closes and runs `onRead` (once per read,
/// with the read's index) before answering.
class HookedByteSource final : public SVCoreRandomAccessByteSource {
public:
    explicit HookedByteSource(Bytes bytes) : inner_(std::move(bytes)) {}

    std::function<void(long)> onRead;
    std::size_t& maxPiece() { return inner_.maxPiece; }
    long& failOnRead() { return inner_.failOnRead; }

    std::uint64_t length() const noexcept override { return inner_.length(); }
    std::vector<std::uint8_t> read(std::uint64_t offset, std::ptrdiff_t count) override {
        if (onRead) onRead(reads_);
        ++reads_;
        return inner_.read(offset, count);
    }
    void close() noexcept override { ++closeCount_; }
    int closeCount() const { return closeCount_; }

private:
    MemoryByteSource inner_;
    long reads_ = 0;
    int closeCount_ = 0;
};

}  // namespace sorvan::testing

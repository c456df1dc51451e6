#pragma once

#include "Platform/Concurrency/Mutex.hpp"
#include "SorvanCore/DSD/SVCoreRandomAccessByteSource.hpp"

#include <filesystem>

namespace sorvan {

/// A local file as a random-access byte source. The length is the file's
/// size when it was opened. Reads are serialised by a lock and leave no
/// shared cursor behind.
class SVCoreFileByteSource final : public SVCoreRandomAccessByteSource {
public:
    /// Opens the file for reading. Throws SVCoreDSDDecoderError::ioError when
    /// it cannot be opened (missing, no permission, a folder), and
    /// nadrel::files::FileError when its size cannot be read.
    explicit SVCoreFileByteSource(const std::filesystem::path& url);
    ~SVCoreFileByteSource() override;
    SVCoreFileByteSource(const SVCoreFileByteSource&) = delete;
    SVCoreFileByteSource& operator=(const SVCoreFileByteSource&) = delete;

    std::uint64_t length() const noexcept override { return length_; }
    /// Throws nadrel::files::FileError when the file cannot be read; the source
    /// stays usable. After close() every read gives an empty buffer.
    std::vector<std::uint8_t> read(std::uint64_t offset, std::ptrdiff_t count) override;
    void close() noexcept override;

private:
    std::filesystem::path path_;
    std::uint64_t length_ = 0;
    nadrel::Mutex lock_;
    int fileHandle_ GUARDED_BY(lock_) = -1;
};

}  // namespace sorvan

#pragma once

#include "Platform/Files/FileDescriptor.hpp"
#include "Platform/Media/MediaByteSource.hpp"

#include <atomic>
#include <filesystem>
#include <memory>

namespace nadrel::media {

/// A local media file read by the program itself, so that the pipeline is
/// handed bytes and never a path it could open, or replace by another one a
/// file's contents name. Only a regular file is taken: a FIFO or a device
/// would block or never end, and opening one never waits (the file is
/// opened without blocking and checked before anything is read).
class FileByteSource final : public MediaByteSource {
public:
    /// Opens `file`; throws MediaPlayerError (sourceFailed) when it cannot be
    /// opened or is not a regular file.
    static std::shared_ptr<FileByteSource> open(const std::filesystem::path& file);

    bool seekable() const override { return true; }
    std::int64_t size() const override { return size_; }
    std::size_t read(std::int64_t offset, std::span<std::byte> out) override;
    void cancel() override { cancelled_ = true; }

private:
    FileByteSource(files::FileDescriptor fd, std::int64_t size) : fd_(std::move(fd)), size_(size) {}

    files::FileDescriptor fd_;
    std::int64_t size_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace nadrel::media

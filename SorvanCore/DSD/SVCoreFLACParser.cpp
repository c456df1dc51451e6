/*
 * Takes rate, channel count, bit depth and length from the first 42 bytes of a FLAC file. The
 * marker, the block header and the body must be read in that order, because the file wrapper moves
 * only forward through its descriptor. A failed step ends the parse with no result, and the
 * wrapper closes the file on every way out.
 */
#include "SorvanCore/DSD/SVCoreFLACParser.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace sorvan {
namespace {

// Owns one descriptor. Copying is barred because two owners would close the same number twice.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool isOpen() const { return fd_ >= 0; }

    /// True when exactly `count` bytes came.
    bool readExactly(std::uint8_t* out, std::size_t count) {
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n = ::read(fd_, out + got, count - got);
            if (n < 0 && errno == EINTR) continue;
            // Zero means end of file, so a file that is too short fails here, though out may
            // already be partly filled.
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

}  // namespace

std::optional<SVCoreFLACParser::FLACMeta> SVCoreFLACParser::parse(const std::filesystem::path& url) noexcept {
    ReadOnlyFile file(url);
    if (!file.isOpen()) return std::nullopt;
    std::array<std::uint8_t, 4> marker{};
    if (!file.readExactly(marker.data(), marker.size()) || std::memcmp(marker.data(), "fLaC", 4) != 0)
        return std::nullopt;
    // Metadata block header: last-block flag and 7-bit type, 24-bit length.
    std::array<std::uint8_t, 4> header{};
    if (!file.readExactly(header.data(), header.size())) return std::nullopt;
    // The mask drops the last-block flag, so a file whose only metadata block is this one passes
    // as well.
    const unsigned type = header[0] & 0x7Fu;
    const unsigned length = (unsigned{header[1]} << 16) | (unsigned{header[2]} << 8) | header[3];
    if (type != 0 || length != 34) return std::nullopt;
    std::array<std::uint8_t, 34> body{};
    if (!file.readExactly(body.data(), body.size())) return std::nullopt;

    // STREAMINFO bytes 10..17: rate (20 bits), channels − 1 (3), bits − 1 (5), total samples (36).
    FLACMeta meta;
    // Bytes 0A C4 42 give 40960 + 3136 + 4 = 44100. The rest of 42 gives two channels, and with F0
    // as the next byte the depth is 16.
    meta.sampleRate = (std::int64_t{body[10]} << 12) | (std::int64_t{body[11]} << 4) | (body[12] >> 4);
    meta.channels = ((body[12] >> 1) & 0x07) + 1;
    meta.bitsPerSample = (((body[12] & 0x01) << 4) | (body[13] >> 4)) + 1;
    // The low four bits of byte 13 are the top of the total; they are widened first, since a
    // 32-bit int cannot be shifted by 32.
    meta.totalSamples = (std::uint64_t{body[13] & 0x0Fu} << 32) | (std::uint64_t{body[14]} << 24) |
                        (std::uint64_t{body[15]} << 16) | (std::uint64_t{body[16]} << 8) | body[17];
    if (meta.sampleRate == 0 || meta.totalSamples == 0) return std::nullopt;
    return meta;
}

}  // namespace sorvan

#pragma once

#include <cstddef>
#include <cstdint>

namespace nadrel::audio {

/// Integer sample layouts a device stream accepts, all little-endian and
/// interleaved: s16 (2 bytes), s24 (24 significant bits in the low three
/// bytes of a 4-byte container, sign-extended), s24Packed (3 bytes) and s32.
enum class SampleFormat { s16, s24, s24Packed, s32 };

/// Bytes of one sample in the given layout.
constexpr std::size_t bytesPerSample(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::s16: return 2;
        case SampleFormat::s24Packed: return 3;
        case SampleFormat::s24:
        case SampleFormat::s32: return 4;
    }
    return 4;
}

/// Significant bits of one sample in the given layout.
constexpr std::uint32_t significantBits(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::s16: return 16;
        case SampleFormat::s24:
        case SampleFormat::s24Packed: return 24;
        case SampleFormat::s32: return 32;
    }
    return 32;
}

/// What a stream is opened with. Lengths count frames (one sample of every
/// channel). periodFrames is the unit the writer thread hands over at once;
/// the device buffer holds `periods` of them.
struct PcmFormat {
    SampleFormat sampleFormat = SampleFormat::s32;
    std::uint32_t channels = 2;
    std::uint32_t sampleRate = 44100;
    std::uint32_t periodFrames = 1024;
    std::uint32_t periods = 4;
    bool operator==(const PcmFormat&) const = default;
};

/// A device stream that takes interleaved integer frames. One writer thread
/// uses it at a time. write() is real-time safe: it does not allocate, take
/// locks held elsewhere or log.
class PcmSink {
public:
    virtual ~PcmSink() = default;

    /// The format as the device accepted it (the rate is the one it really
    /// runs at).
    virtual const PcmFormat& format() const noexcept = 0;
    /// Writes `frames` frames, blocking at the device's pace. Answers the
    /// frames written (all of them on success) or a negative platform code
    /// when the stream failed and could not be recovered.
    virtual long write(const void* data, std::size_t frames) noexcept = 0;
    /// Plays out what was written, then stops; the next write starts again.
    virtual void drain() noexcept = 0;
    /// Drops what was written and stops; the next write starts again.
    virtual void drop() noexcept = 0;
    /// Frames written but not yet heard, 0 when unknown.
    virtual long delayFrames() noexcept = 0;
};

}  // namespace nadrel::audio

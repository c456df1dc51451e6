/*
 * Produces DoP silence in 4-byte words, either as one new frame or as a run of frames in the
 * caller's memory. Both paths use the same word writer, so their layouts agree. The fill returns
 * the marker that the next frame needs, and passing it on as the next start keeps the alternation
 * unbroken.
 */
#include "SorvanCore/DoP/SVCoreDoPMuteFrameStrategy.hpp"

namespace sorvan {

namespace {

void writeMuteWord(std::uint8_t* out, bool alignedHigh, std::uint8_t marker) noexcept {
    if (alignedHigh) {
        out[0] = 0x00;
        out[1] = SVCoreDoPMuteFrameStrategy::idleByte;
        out[2] = SVCoreDoPMuteFrameStrategy::idleByte;
        out[3] = marker;
    } else {
        out[0] = SVCoreDoPMuteFrameStrategy::idleByte;
        out[1] = SVCoreDoPMuteFrameStrategy::idleByte;
        out[2] = marker;
        out[3] = 0x00;
    }
}

}  // namespace

std::vector<std::uint8_t> SVCoreDoPMuteFrameStrategy::muteFrame(std::int64_t channels, bool alignedHigh,
                                                                SVCoreDoPMarker marker) {
    if (channels < 1) return {};
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(4 * channels));
    for (std::int64_t c = 0; c < channels; ++c) writeMuteWord(frame.data() + 4 * c, alignedHigh, rawValue(marker));
    return frame;
}

SVCoreDoPMarker SVCoreDoPMuteFrameStrategy::fillMuteFrames(std::uint8_t* destination, std::int64_t frameCount,
                                                           std::int64_t channels, bool alignedHigh,
                                                           SVCoreDoPMarker startMarker) noexcept {
    // Handing back the start marker keeps the sequence intact when nothing is written.
    if (frameCount < 1 || channels < 1) return startMarker;
    SVCoreDoPMarker marker = startMarker;
    for (std::int64_t frame = 0; frame < frameCount; ++frame) {
        for (std::int64_t c = 0; c < channels; ++c) {
            writeMuteWord(destination, alignedHigh, rawValue(marker));
            destination += 4;
        }
        // Toggled once per frame, after its last channel: three frames from 05 carry 05, FA, 05
        // and return FA.
        marker = toggled(marker);
    }
    return marker;
}

}  // namespace sorvan

/*
 * Turns the stored facts of a decoded track into short display texts, computed afresh at each
 * call. The DSD test on the format text chooses between a DSD rate name and a plain number, and
 * the depth text falls back on the rate text, so the summary of a DSD source without a bit depth
 * shows its rate twice.
 */
#include "SorvanCore/LibrarySearch/SVCoreTrackTechnicalInfo.hpp"

#include "SorvanCore/LibrarySearch/SVCoreDisplayNumbers.hpp"

#include <cmath>

namespace sorvan {

bool SVCoreTrackTechnicalInfo::isDSDSource() const noexcept { return fileFormat.find("DSD") != std::string::npos; }

std::string SVCoreTrackTechnicalInfo::fileSizeLabel() const {
    return fixedDecimalText(static_cast<double>(fileSizeBytes) / 1048576.0, 1) + " MB";
}

std::string SVCoreTrackTechnicalInfo::sampleRateLabel() const {
    if (isDSDSource()) return dsdRateName(sampleRate);
    // NaN fails the comparison below as well, so without this test it would reach the integer
    // text, whose result is dereferenced.
    if (!std::isfinite(sampleRate)) return kUnknownSampleRateText;
    if (sampleRate >= 1000) {
        const double kilohertz = sampleRate / 1000.0;
        if (std::trunc(kilohertz) == kilohertz) return fixedDecimalText(kilohertz, 0) + " kHz";
        return fixedDecimalText(kilohertz, 1) + " kHz";
    }
    return *truncatedIntegerText(sampleRate) + " Hz";
}

std::string SVCoreTrackTechnicalInfo::bitDepthLabel() const {
    if (bitDepth) return std::to_string(*bitDepth) + "-bit";
    return isDSDSource() ? sampleRateLabel() : "Compressed";
}

std::string SVCoreTrackTechnicalInfo::channelsLabel() const {
    if (channels == 1) return "Mono";
    if (channels == 2) return "Stereo";
    return std::to_string(channels) + "ch";
}

std::string SVCoreTrackTechnicalInfo::summaryLabel() const {
    static constexpr const char* kSeparator = " \u00B7 ";
    return fileFormat + kSeparator + sampleRateLabel() + kSeparator + bitDepthLabel() + kSeparator + channelsLabel();
}

}  // namespace sorvan

/*
 * Puts a channel count, and the layout tag when there is one, into short text.
 */
#include "SorvanCore/Output/SVCorePCMChannelFacts.hpp"

namespace sorvan {

const SVCorePCMChannelFacts SVCorePCMChannelFacts::unknown{0, std::nullopt};

std::string SVCorePCMChannelFacts::summary() const {
    if (channelCount < 1) return "unknown";
    std::string text = std::to_string(channelCount) + "ch";
    if (layoutTag) text += " layout=" + std::to_string(*layoutTag);
    return text;
}

// The qualified name reaches the free function; unqualified, the lookup would stop at this member,
// which takes no argument.
std::string SVCorePCMChannelFacts::channelLabel() const { return sorvan::channelLabel(channelCount); }

std::string channelLabel(std::int64_t channelCount) {
    switch (channelCount) {
        case 0: return "unknown";
        case 1: return "Mono";
        case 2: return "Stereo";
        case 3: return "2.1";
        case 4: return "Quad";
        case 5: return "5.0";
        case 6: return "5.1";
        case 7: return "6.1";
        case 8: return "7.1";
        // Negative counts land here too: -1 gives "-1ch", while summary() answers "unknown" for
        // it.
        default: return std::to_string(channelCount) + "ch";
    }
}

}  // namespace sorvan

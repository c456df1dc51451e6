/*
 * Defines the ready-made transports and the text that names a transport's kind and seek ability.
 */
#include "SorvanCore/Output/SVCorePCMSourceTransport.hpp"

namespace sorvan {

const SVCorePCMSourceTransport SVCorePCMSourceTransport::localFile{Kind::localFile, SeekCapability::full,
                                                                   std::nullopt};
const SVCorePCMSourceTransport SVCorePCMSourceTransport::remoteRange{Kind::remoteRandomAccess, SeekCapability::full,
                                                                     std::nullopt};
// Unlike remoteRange, this one answers false to canSeekInsideSource(), since restart is not full.
const SVCorePCMSourceTransport SVCorePCMSourceTransport::serverOffsetStream{
    Kind::remoteSequential, SeekCapability::restart, std::nullopt};

// sourceGeneration is left out, so transports that differ only there read the same.
std::string SVCorePCMSourceTransport::diagnosticSummary() const {
    return "transport=" + std::string(nadrel::rawValue(kind)) +
           " seek=" + std::string(nadrel::rawValue(seekCapability));
}

}  // namespace sorvan

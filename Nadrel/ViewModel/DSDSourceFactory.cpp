/*
 * Refuses each DSD request by throwing at once, so no file is opened and no address is contacted.
 */
#include "Nadrel/ViewModel/DSDSourceFactory.hpp"

namespace nadrel {

std::filesystem::path UnavailableDSDSourceFactory::renderedWAV(const std::filesystem::path&, const std::string&) {
    // The name goes into the error's message and its piece(), which lets a caller tell the three
    // refusals apart.
    throw DSDSourceFactoryError::unavailable("DSDPCMRenderer");
}

std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> UnavailableDSDSourceFactory::openRemoteRange(
    const std::string&, const CustomHTTPHeaders&) {
    throw DSDSourceFactoryError::unavailable("RemoteRangeDSDByteSource");
}

std::shared_ptr<PCMSource> UnavailableDSDSourceFactory::makeDSDSource(
    std::shared_ptr<sorvan::SVCoreRandomAccessByteSource>, const sorvan::SVCoreAudioDeviceCapability&,
    const SourceFormatFacts&, const sorvan::SVCorePCMSourceTransport&) {
    throw DSDSourceFactoryError::unavailable("DSDPCMSource");
}

}  // namespace nadrel

#include "Nadrel/ViewModel/DirectOutputDSDSourceFactory.hpp"

#include "Nadrel/DirectOutput/DSDPCMSource.hpp"
#include "Nadrel/DirectOutput/RemoteRangeDSDByteSource.hpp"
#include "Platform/Concurrency/TaskPool.hpp"
#include "Platform/Files/AtomicFile.hpp"

namespace nadrel {

DirectOutputDSDSourceFactory::DirectOutputDSDSourceFactory(MainExecutor& main,
                                                           std::optional<std::filesystem::path> cacheFolder)
    : main_(main), renderer_(TaskPool::shared(), main, std::move(cacheFolder)) {}

std::filesystem::path DirectOutputDSDSourceFactory::renderedWAV(const std::filesystem::path& dsdFile,
                                                                const std::string& renderingID) {
    const std::lock_guard lock(renderLock_);
    files::ensureDirectory(renderer_.cacheFolder());
    const auto wav = renderer_.wavPath(renderingID);
    // A file holding no more than its header is a rendering that produced
    // nothing: make it again.
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(wav, sizeError);
    if (!sizeError && size > DSDPCMRenderer::kHeaderBytes) return wav;
    DSDPCMRenderer::render(dsdFile, wav);
    return wav;
}

std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> DirectOutputDSDSourceFactory::openRemoteRange(
    const std::string& url, const CustomHTTPHeaders& headers) {
    RemoteRangeDSDByteSource::Options options;
    options.main = &main_;
    return std::make_shared<RemoteRangeDSDByteSource>(url, headers, std::move(options));
}

std::shared_ptr<PCMSource> DirectOutputDSDSourceFactory::makeDSDSource(
    std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> bytes, const sorvan::SVCoreAudioDeviceCapability& capability,
    const SourceFormatFacts& declared, const sorvan::SVCorePCMSourceTransport& transport) {
    return std::make_shared<DSDPCMSource>(std::move(bytes), capability, declared, transport);
}

}  // namespace nadrel

#include "Nadrel/ViewModel/DirectOutputDSDSourceFactory.hpp"

#include "Nadrel/DirectOutput/DSDPCMSource.hpp"
#include "Nadrel/DirectOutput/RemoteRangeDSDByteSource.hpp"
#include "Platform/Concurrency/TaskPool.hpp"
#include "Platform/Files/AtomicFile.hpp"

namespace nadrel {

DirectOutputDSDSourceFactory::DirectOutputDSDSourceFactory(MainExecutor& main,
                                                           std::optional<std::filesystem::path> cacheFolder,
                                                           std::uint64_t cacheBoundBytes)
    : main_(main), renderer_(TaskPool::shared(), main, std::move(cacheFolder), cacheBoundBytes) {}

std::filesystem::path DirectOutputDSDSourceFactory::renderedWAV(const std::filesystem::path& dsdFile,
                                                                const std::string& renderingID) {
    const std::lock_guard lock(renderLock_);
    files::ensureDirectory(renderer_.cacheFolder());
    // A copy replaced while it renders would leave the new copy's name on
    // the old copy's audio: the fingerprint is taken again afterwards, and
    // a changed copy is rendered again.
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto fingerprint = DSDPCMRenderer::copyFingerprint(dsdFile);
        const auto wav = renderer_.wavPath(renderingID, fingerprint);
        // A file holding no more than its header is a rendering that produced
        // nothing: make it again.
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(wav, sizeError);
        if (!sizeError && size > DSDPCMRenderer::kHeaderBytes) {
            DSDPCMRenderer::markPlayed(wav);
            return wav;
        }
        DSDPCMRenderer::render(dsdFile, wav);
        if (DSDPCMRenderer::copyFingerprint(dsdFile) != fingerprint) {
            std::error_code ignored;
            std::filesystem::remove(wav, ignored);
            continue;
        }
        // Renderings of the key's earlier copies are of no more use.
        renderer_.removeRenderings(renderingID, wav);
        DSDPCMRenderer::markPlayed(wav);
        renderer_.trimToBound(wav);
        return wav;
    }
    throw DSDPCMRenderer::RenderError::invalidSource();
}

void DirectOutputDSDSourceFactory::removeRenderings(const std::string& renderingID) {
    const std::lock_guard lock(renderLock_);
    renderer_.removeRenderings(renderingID);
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

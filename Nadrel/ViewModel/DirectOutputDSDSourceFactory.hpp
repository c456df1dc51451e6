#pragma once

#include "Nadrel/DirectOutput/DSDPCMRenderer.hpp"
#include "Nadrel/ViewModel/DSDSourceFactory.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"

#include <mutex>
#include <optional>

namespace nadrel {

/// The view model's DSD pieces over Direct Output's own: WAV renderings in
/// the renderer's cache folder, HTTP range sources and DSD decoding sources.
/// Every call blocks its caller, which is never the main thread: the range
/// source refuses to probe there.
class DirectOutputDSDSourceFactory final : public DSDSourceFactory {
public:
    explicit DirectOutputDSDSourceFactory(MainExecutor& main,
                                          std::optional<std::filesystem::path> cacheFolder = std::nullopt,
                                          std::uint64_t cacheBoundBytes = DSDPCMRenderer::kCacheBoundBytes);

    /// Renders at most one file at a time, so a second request for one key
    /// waits for the first and finds its file instead of decoding again.
    /// The rendering is of the file's present copy (see DSDPCMRenderer);
    /// a new one replaces the key's others and keeps the folder within its
    /// bound. Throws as DSDPCMRenderer::render, files::FileError when the
    /// file cannot be examined, and RenderError::invalidSource when the
    /// file keeps changing while it renders.
    std::filesystem::path renderedWAV(const std::filesystem::path& dsdFile, const std::string& renderingID) override;
    /// Waits for a render in progress, then removes the key's renderings.
    void removeRenderings(const std::string& renderingID) override;
    std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> openRemoteRange(const std::string& url,
                                                                         const CustomHTTPHeaders& headers) override;
    std::shared_ptr<PCMSource> makeDSDSource(std::shared_ptr<sorvan::SVCoreRandomAccessByteSource> bytes,
                                             const sorvan::SVCoreAudioDeviceCapability& capability,
                                             const SourceFormatFacts& declared,
                                             const sorvan::SVCorePCMSourceTransport& transport) override;

    const std::filesystem::path& cacheFolder() const noexcept { return renderer_.cacheFolder(); }

private:
    MainExecutor& main_;
    // Used for its cache folder and file naming only; its asynchronous
    // render answers on the main thread, which a blocking caller must not
    // wait for.
    DSDPCMRenderer renderer_;
    std::mutex renderLock_;
};

}  // namespace nadrel

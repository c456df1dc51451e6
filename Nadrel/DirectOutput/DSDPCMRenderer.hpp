#pragma once

#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Errors/Error.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace nadrel {

class TaskPool;

/// Renders a local DSF or DFF file once to a 16-bit PCM WAV file in the
/// caches folder ("<caches>/DSDPCM/<key with '/' as '_'>.wav") so the
/// standard path can play it as an ordinary file, and reuses that file for
/// every later request (a file larger than its 44-byte header is taken as
/// finished).
///
/// A render writes a hidden temporary file beside the target, checks every
/// write, fixes the header's sizes, syncs it to disk and only then renames
/// it into place; a failed or cancelled render removes its temporary file,
/// so the cache never holds a partial file under the final name. Requests
/// for a key whose render is in flight wait for that render instead of
/// starting a second one.
///
/// Threads: renderedWAV() and its completions on the main thread; the
/// decoding on `worker`.
class DSDPCMRenderer {
public:
    static constexpr std::int64_t kFlushFrameCount = 4096;
    static constexpr std::size_t kHeaderBytes = 44;

    class RenderError final : public Error {
    public:
        enum class Case { invalidSource, emptyOutput };
        /// "The DSD source could not be decoded."
        static RenderError invalidSource();
        /// "The DSD decoder produced no PCM audio."
        static RenderError emptyOutput();
        Case errorCase() const noexcept { return case_; }
        bool operator==(const RenderError& other) const noexcept { return case_ == other.case_; }

    private:
        RenderError(Case errorCase, std::string text) : Error(std::move(text)), case_(errorCase) {}
        Case case_;
    };

    /// Exactly one of the two is set.
    using Completion = std::function<void(std::optional<std::filesystem::path> wav, std::exception_ptr error)>;

    /// `cacheFolder` is where the WAV files live; by default the caches
    /// folder's "DSDPCM" ("$XDG_CACHE_HOME/Nadrel/DSDPCM").
    DSDPCMRenderer(TaskPool& worker, MainExecutor& main, std::optional<std::filesystem::path> cacheFolder = std::nullopt);
    /// Cancels renders in flight; their completions are not called.
    ~DSDPCMRenderer();
    DSDPCMRenderer(const DSDPCMRenderer&) = delete;
    DSDPCMRenderer& operator=(const DSDPCMRenderer&) = delete;

    /// The WAV file for `source` under `cacheKey`: at once (still through
    /// `main`) when the cached file exists, else after a render on the
    /// worker. Failures: files::FileError (folder, writes), the DSD header
    /// parser's and decoder's SVCoreDSDDecoderError, RenderError::emptyOutput.
    /// Main thread only.
    void renderedWAV(const std::filesystem::path& source, const std::string& cacheKey, Completion completion);

    /// The file a key maps to.
    std::filesystem::path wavPath(const std::string& cacheKey) const;
    const std::filesystem::path& cacheFolder() const noexcept { return cacheFolder_; }
    /// Renders started so far (cache hits and joined requests start none).
    std::uint64_t renderCount() const noexcept { return renderCount_.load(); }

    /// Decodes `source` to 16-bit PCM into a WAV file at `destination`,
    /// atomically (see above). Throws as renderedWAV fails, and
    /// CancellationError when `stop` is requested. Any thread.
    static void render(const std::filesystem::path& source, const std::filesystem::path& destination,
                       std::stop_token stop = {});

    /// The 44-byte header of a 16-bit integer PCM WAV file: channels below 1
    /// count as 1; the sizes are capped at 4294967295.
    static std::vector<std::uint8_t> wavHeader(std::uint32_t sampleRate, std::int64_t channels, std::uint64_t dataBytes);

private:
    struct InFlight;

    TaskPool& worker_;
    MainExecutor& main_;
    std::filesystem::path cacheFolder_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    std::map<std::string, std::shared_ptr<InFlight>> inFlight_;  // main thread only
    std::atomic<std::uint64_t> renderCount_{0};
};

}  // namespace nadrel

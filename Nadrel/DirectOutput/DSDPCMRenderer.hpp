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
/// caches folder ("<caches>/DSDPCM/<key with '/' as '_'>@<copy>.wav") so the
/// standard path can play it as an ordinary file, and reuses that file for
/// every later request (a file larger than its 44-byte header is taken as
/// finished).
///
/// A rendering belongs to the exact copy it was made from: "<copy>" is the
/// source's fingerprint (its size and modification time), so a copy
/// downloaded again under the same key is rendered anew and never answered
/// with the old copy's audio. A new rendering replaces the key's others.
/// The folder is kept within a bound: past it, the least recently played
/// renderings go first (a rendering's access time is when it was last
/// handed out).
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
    /// The renderings' bound: about six hours of DSD64 or three albums of
    /// DSD256, so an album and the ones played around it stay rendered,
    /// while staying below the smallest offline storage limit offered.
    static constexpr std::uint64_t kCacheBoundBytes = std::uint64_t{4} << 30;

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
    DSDPCMRenderer(TaskPool& worker, MainExecutor& main, std::optional<std::filesystem::path> cacheFolder = std::nullopt,
                   std::uint64_t cacheBoundBytes = kCacheBoundBytes);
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

    /// The file a key maps to for the copy with `fingerprint`.
    std::filesystem::path wavPath(const std::string& cacheKey, const std::string& fingerprint) const;
    const std::filesystem::path& cacheFolder() const noexcept { return cacheFolder_; }
    std::uint64_t cacheBoundBytes() const noexcept { return cacheBoundBytes_; }

    /// What tells one copy of a file from another at its path: its size and
    /// modification time, as 16 hexadecimal digits. Throws files::FileError
    /// when the file cannot be examined. Any thread.
    static std::string copyFingerprint(const std::filesystem::path& source);

    /// Removes every rendering of `cacheKey`, whatever copy it came from
    /// (and one named "<key>.wav" by earlier versions), except `keep`. Errors are ignored: a rendering left is one the bound
    /// removes later. Any thread; not while a render of the key runs.
    void removeRenderings(const std::string& cacheKey, const std::filesystem::path& keep = {}) const;
    /// Notes `wav` as played now. Any thread.
    static void markPlayed(const std::filesystem::path& wav);
    /// Removes the least recently played renderings other than `keep` until
    /// the folder is within the bound. Unfinished renders (hidden temporary
    /// files) are left alone. Any thread.
    void trimToBound(const std::filesystem::path& keep) const;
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
    std::uint64_t cacheBoundBytes_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    std::map<std::filesystem::path, std::shared_ptr<InFlight>> inFlight_;  // by WAV file; main thread only
    std::atomic<std::uint64_t> renderCount_{0};
};

}  // namespace nadrel

#include "Nadrel/DirectOutput/DSDPCMRenderer.hpp"

#include "Platform/Concurrency/TaskPool.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Paths/XdgPaths.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecodeOptions.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"
#include "SorvanCore/DSD/SVCoreDSDPCMDecoder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string_view>

namespace nadrel {

DSDPCMRenderer::RenderError DSDPCMRenderer::RenderError::invalidSource() {
    return {Case::invalidSource, "The DSD source could not be decoded."};
}

DSDPCMRenderer::RenderError DSDPCMRenderer::RenderError::emptyOutput() {
    return {Case::emptyOutput, "The DSD decoder produced no PCM audio."};
}

/// The callers waiting for one key's render, and the render's task.
struct DSDPCMRenderer::InFlight {
    std::vector<Completion> completions;
    std::stop_source stop;
};

namespace {

void putLE(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

constexpr char kCopySeparator = '@';
constexpr const char* kWavExtension = ".wav";
constexpr std::size_t kWavExtensionSize = 4;

/// A key's part of its renderings' names: every "/" as "_", so the file
/// stays inside the cache folder.
std::string keyFileStem(const std::string& cacheKey) {
    std::string name = cacheKey;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

/// Whether a file of the cache folder is a finished rendering: hidden
/// temporary files are renders in progress. Renderings of earlier versions
/// were named "<key>.wav".
bool isRenderingName(const std::string& name) {
    return name.size() > kWavExtensionSize && name.front() != '.' && name.ends_with(kWavExtension);
}

/// The key's part of a rendering's name ("<key>@<16 hex digits>.wav"), or
/// none for any other file.
std::optional<std::string> keyStemOfRendering(const std::string& name) {
    constexpr std::size_t kFingerprintDigits = 16;
    constexpr std::size_t kTail = 1 + kFingerprintDigits + kWavExtensionSize;
    if (!isRenderingName(name) || name.size() <= kTail) return std::nullopt;
    if (name[name.size() - kTail] != kCopySeparator) return std::nullopt;
    const auto digits = std::string_view(name).substr(name.size() - kTail + 1, kFingerprintDigits);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return name.substr(0, name.size() - kTail);
}

void removeRenderingsIn(const std::filesystem::path& cacheFolder, const std::string& cacheKey,
                        const std::filesystem::path& keep);
void trimToBoundIn(const std::filesystem::path& cacheFolder, std::uint64_t boundBytes,
                   const std::filesystem::path& keep);

std::uint32_t capped(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

/// A temporary file beside the target that becomes the target only once it
/// is whole: every write checked, synced, renamed. Destroyed before that, it
/// removes itself.
class PartialFile {
public:
    explicit PartialFile(const std::filesystem::path& target) : target_(target) {
        std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".partial-XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) throw files::FileError("create", pattern, errno);
        path_ = pattern;
    }
    ~PartialFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw files::FileError("write", path_, n < 0 ? errno : EIO);
            done += static_cast<std::size_t>(n);
        }
    }

    void commit() {
        if (::fchmod(fd_, 0644) != 0) throw files::FileError("chmod", path_, errno);
        if (::fsync(fd_) != 0) throw files::FileError("fsync", path_, errno);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw files::FileError("close", path_, errno);
        if (::rename(path_.c_str(), target_.c_str()) != 0) throw files::FileError("rename", path_, errno);
        committed_ = true;
        const int folder = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

DSDPCMRenderer::DSDPCMRenderer(TaskPool& worker, MainExecutor& main, std::optional<std::filesystem::path> cacheFolder,
                               std::uint64_t cacheBoundBytes)
    : worker_(worker),
      main_(main),
      cacheFolder_(cacheFolder ? *cacheFolder : paths::cachesDirectory() / "DSDPCM"),
      cacheBoundBytes_(cacheBoundBytes) {}

DSDPCMRenderer::~DSDPCMRenderer() {
    for (auto& [key, flight] : inFlight_) flight->stop.request_stop();
}

std::filesystem::path DSDPCMRenderer::wavPath(const std::string& cacheKey, const std::string& fingerprint) const {
    return cacheFolder_ / (keyFileStem(cacheKey) + kCopySeparator + fingerprint + kWavExtension);
}

std::string DSDPCMRenderer::copyFingerprint(const std::filesystem::path& source) {
    struct stat facts {};
    if (::stat(source.c_str(), &facts) != 0) throw files::FileError("stat", source, errno);
    // FNV-1a over the size and the modification time to the nanosecond.
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::uint64_t value : {static_cast<std::uint64_t>(facts.st_size),
                                      static_cast<std::uint64_t>(facts.st_mtim.tv_sec),
                                      static_cast<std::uint64_t>(facts.st_mtim.tv_nsec)}) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xff;
            hash *= 1099511628211ull;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

void DSDPCMRenderer::removeRenderings(const std::string& cacheKey, const std::filesystem::path& keep) const {
    removeRenderingsIn(cacheFolder_, cacheKey, keep);
}

void DSDPCMRenderer::markPlayed(const std::filesystem::path& wav) {
    // The access time records the last play; the modification time stays
    // the render's own.
    const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    ::utimensat(AT_FDCWD, wav.c_str(), times, 0);
}

void DSDPCMRenderer::trimToBound(const std::filesystem::path& keep) const {
    trimToBoundIn(cacheFolder_, cacheBoundBytes_, keep);
}

namespace {

void removeRenderingsIn(const std::filesystem::path& cacheFolder, const std::string& cacheKey,
                        const std::filesystem::path& keep) {
    const std::string stem = keyFileStem(cacheKey);
    std::error_code error;
    for (std::filesystem::directory_iterator it(cacheFolder, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        const auto key = keyStemOfRendering(name);
        if (((key && *key == stem) || name == stem + kWavExtension) && it->path() != keep) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

void trimToBoundIn(const std::filesystem::path& cacheFolder, std::uint64_t boundBytes,
                   const std::filesystem::path& keep) {
    struct Rendering {
        std::filesystem::path path;
        std::uint64_t bytes;
        struct timespec played;
    };
    std::vector<Rendering> renderings;
    std::uint64_t total = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(cacheFolder, error), end; !error && it != end; it.increment(error)) {
        if (!isRenderingName(it->path().filename().string())) continue;
        struct stat facts {};
        if (::lstat(it->path().c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) continue;
        const auto bytes = static_cast<std::uint64_t>(facts.st_size);
        total += bytes;
        if (it->path() != keep) renderings.push_back({it->path(), bytes, facts.st_atim});
    }
    if (total <= boundBytes) return;
    std::sort(renderings.begin(), renderings.end(), [](const Rendering& a, const Rendering& b) {
        return a.played.tv_sec != b.played.tv_sec ? a.played.tv_sec < b.played.tv_sec
                                                  : a.played.tv_nsec < b.played.tv_nsec;
    });
    for (const auto& rendering : renderings) {
        if (total <= boundBytes) break;
        std::error_code ignored;
        if (std::filesystem::remove(rendering.path, ignored)) total -= rendering.bytes;
    }
}

}  // namespace

void DSDPCMRenderer::renderedWAV(const std::filesystem::path& source, const std::string& cacheKey,
                                 Completion completion) {
    std::weak_ptr<int> alive = life_;
    const auto deliver = [this, alive](Completion done, std::optional<std::filesystem::path> wav,
                                       std::exception_ptr error) {
        main_.post([alive, done = std::move(done), wav = std::move(wav), error] {
            if (alive.lock()) done(wav, error);
        });
    };
    try {
        files::ensureDirectory(cacheFolder_);
    } catch (...) {
        deliver(std::move(completion), std::nullopt, std::current_exception());
        return;
    }
    std::filesystem::path wav;
    try {
        wav = wavPath(cacheKey, copyFingerprint(source));
    } catch (...) {
        deliver(std::move(completion), std::nullopt, std::current_exception());
        return;
    }
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(wav, sizeError);
    if (!sizeError && size > kHeaderBytes) {
        markPlayed(wav);
        deliver(std::move(completion), wav, nullptr);
        return;
    }
    if (const auto found = inFlight_.find(wav); found != inFlight_.end()) {
        found->second->completions.push_back(std::move(completion));
        return;
    }
    auto flight = std::make_shared<InFlight>();
    flight->completions.push_back(std::move(completion));
    inFlight_[wav] = flight;
    ++renderCount_;
    // The task may outlive the renderer: it touches only what it captured
    // and the main executor, and hops back only while the renderer exists.
    worker_.submit([this, &main = main_, alive, source, wav, cacheKey, flight, folder = cacheFolder_,
                    bound = cacheBoundBytes_,
                    stop = flight->stop.get_token()](std::stop_token) {
        std::exception_ptr error;
        try {
            render(source, wav, stop);
            removeRenderingsIn(folder, cacheKey, wav);
            markPlayed(wav);
            trimToBoundIn(folder, bound, wav);
        } catch (...) {
            error = std::current_exception();
        }
        main.post([this, alive, wav, flight, error] {
            if (!alive.lock()) return;
            if (const auto found = inFlight_.find(wav); found != inFlight_.end() && found->second == flight)
                inFlight_.erase(found);
            for (auto& done : flight->completions) {
                if (error) done(std::nullopt, error);
                else done(wav, nullptr);
            }
        });
    });
}

void DSDPCMRenderer::render(const std::filesystem::path& source, const std::filesystem::path& destination,
                            std::stop_token stop) {
    const auto info = sorvan::SVCoreDSDHeaderParser::parse(source);
    const auto options = sorvan::SVCoreDSDDecodeOptions::automatic(info, kFlushFrameCount);
    PartialFile file(destination);
    file.writeAt(0, wavHeader(static_cast<std::uint32_t>(std::clamp<std::int64_t>(options.outputSampleRate, 0,
                                                                                std::numeric_limits<std::uint32_t>::max())),
                              info.channels, 0));
    std::uint64_t dataBytes = 0;
    sorvan::SVCoreDSDPCMDecoder::decodePCM16(
        source, info, options, [&] { return stop.stop_requested(); },
        [&](std::span<const std::uint8_t> chunk) {
            if (stop.stop_requested()) throw CancellationError();
            file.writeAt(kHeaderBytes + dataBytes, chunk);
            dataBytes += chunk.size();
        });
    if (stop.stop_requested()) throw CancellationError();
    if (dataBytes == 0) throw RenderError::emptyOutput();
    std::vector<std::uint8_t> field;
    putLE(field, capped(dataBytes + 36), 4);
    file.writeAt(4, field);
    field.clear();
    putLE(field, capped(dataBytes), 4);
    file.writeAt(40, field);
    file.commit();
}

std::vector<std::uint8_t> DSDPCMRenderer::wavHeader(std::uint32_t sampleRate, std::int64_t channels,
                                                    std::uint64_t dataBytes) {
    const std::uint64_t channelCount = channels < 2 ? 1 : static_cast<std::uint64_t>(std::min<std::int64_t>(channels, 32767));
    const std::uint64_t blockAlign = channelCount * 2;
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes);
    const auto tag = [&out](const char* text) { out.insert(out.end(), text, text + 4); };
    tag("RIFF");
    putLE(out, capped(dataBytes + 36), 4);
    tag("WAVE");
    tag("fmt ");
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, channelCount, 2);
    putLE(out, sampleRate, 4);
    putLE(out, capped(static_cast<std::uint64_t>(sampleRate) * blockAlign), 4);
    putLE(out, blockAlign, 2);
    putLE(out, 16, 2);
    tag("data");
    putLE(out, capped(dataBytes), 4);
    return out;
}

}  // namespace nadrel

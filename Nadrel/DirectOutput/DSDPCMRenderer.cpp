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
#include <cerrno>
#include <limits>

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

DSDPCMRenderer::DSDPCMRenderer(TaskPool& worker, MainExecutor& main, std::optional<std::filesystem::path> cacheFolder)
    : worker_(worker), main_(main), cacheFolder_(cacheFolder ? *cacheFolder : paths::cachesDirectory() / "DSDPCM") {}

DSDPCMRenderer::~DSDPCMRenderer() {
    for (auto& [key, flight] : inFlight_) flight->stop.request_stop();
}

std::filesystem::path DSDPCMRenderer::wavPath(const std::string& cacheKey) const {
    std::string name = cacheKey;
    std::replace(name.begin(), name.end(), '/', '_');
    return cacheFolder_ / (name + ".wav");
}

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
    const auto wav = wavPath(cacheKey);
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(wav, sizeError);
    if (!sizeError && size > kHeaderBytes) {
        deliver(std::move(completion), wav, nullptr);
        return;
    }
    if (const auto found = inFlight_.find(cacheKey); found != inFlight_.end()) {
        found->second->completions.push_back(std::move(completion));
        return;
    }
    auto flight = std::make_shared<InFlight>();
    flight->completions.push_back(std::move(completion));
    inFlight_[cacheKey] = flight;
    ++renderCount_;
    // The task may outlive the renderer: it touches only what it captured
    // and the main executor, and hops back only while the renderer exists.
    worker_.submit([this, &main = main_, alive, source, wav, cacheKey, flight,
                    stop = flight->stop.get_token()](std::stop_token) {
        std::exception_ptr error;
        try {
            render(source, wav, stop);
        } catch (...) {
            error = std::current_exception();
        }
        main.post([this, alive, wav, cacheKey, flight, error] {
            if (!alive.lock()) return;
            if (const auto found = inFlight_.find(cacheKey); found != inFlight_.end() && found->second == flight)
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

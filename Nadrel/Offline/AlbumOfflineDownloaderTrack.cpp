// The resumable transfer of one track into the album's staging folder.
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Offline/AlbumOfflineDownloader.hpp"
#include "Nadrel/Offline/ResumeContentRange.hpp"
#include "Platform/Http/HttpContentRange.hpp"
#include "Nadrel/Offline/OfflinePathRules.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileDescriptor.hpp"
#include "Platform/Http/HttpError.hpp"
#include "Platform/Http/HttpFileDownload.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace nadrel {

namespace {

namespace fs = std::filesystem;

constexpr double kTrackTimeoutSeconds = 30.0;
constexpr std::size_t kAppendChunkBytes = 256 * 1024;

std::optional<std::int64_t> sizeOf(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) return std::nullopt;
    return static_cast<std::int64_t>(size);
}

void removeQuietly(const fs::path& path) noexcept {
    std::error_code error;
    fs::remove(path, error);
}

bool entryExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

void renameOrThrow(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error) throw files::FileError("move file", from, error.value());
}

using files::FileDescriptor;

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

/// Whether a file begins as a Subsonic reply (JSON or XML) or a web page
/// does. No audio container begins so (they open with a magic number:
/// "fLaC", "ID3", "RIFF", "OggS", "DSD ", "FRM8", a frame sync...). The
/// bytes decide, not the reply's Content-Type, which servers set loosely.
bool beginsAsDocument(const fs::path& path) {
    FileDescriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return false;
    char head[256];
    ssize_t got = 0;
    do {
        got = ::read(in.get(), head, sizeof head);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    std::string_view text(head, static_cast<std::size_t>(got));
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    if (text.starts_with('{')) return text.find("\"subsonic-response\"") != std::string_view::npos;
    const std::string lower = lowerCase(text.substr(0, 32));
    for (const std::string_view opening : {"<?xml", "<subsonic-response", "<!doctype html", "<html"})
        if (lower.starts_with(opening)) return true;
    return false;
}

}  // namespace

void to_json(json::Json& out, const AlbumOfflineDownloader::ResumeState& value) {
    out = json::Json::object();
    json::putOptional(out, "validator", value.validator);
    json::putOptional(out, "expectedTotalBytes", value.expectedTotalBytes);
}

void from_json(const json::Json& in, AlbumOfflineDownloader::ResumeState& value) {
    value.validator = json::optional<std::string>(in, "validator");
    value.expectedTotalBytes = json::optional<std::int64_t>(in, "expectedTotalBytes");
}

/// The three staged files of one track, named after its encoded id.
struct AlbumOfflineDownloader::TrackFiles {
    TrackFiles(const fs::path& staging, const std::string& trackID)
        : mediaName(offline::trackFileStem(trackID) + ".media"),
          part(staging / (offline::trackFileStem(trackID) + ".part")),
          resume(staging / (offline::trackFileStem(trackID) + ".resume.json")),
          media(staging / mediaName) {}

    std::string mediaName;
    fs::path part;
    fs::path resume;
    fs::path media;
};

std::int64_t AlbumOfflineDownloader::stagedBytes(const fs::path& stagingDirectory, const std::string& trackID) {
    const TrackFiles trackFiles(stagingDirectory, trackID);
    if (const auto media = sizeOf(trackFiles.media); media && *media > 0) return *media;
    return sizeOf(trackFiles.part).value_or(0);
}

void AlbumOfflineDownloader::appendFile(const fs::path& source, const fs::path& destination) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw files::FileError("open", source, errno);
    FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (out.get() < 0) throw files::FileError("open", destination, errno);
    std::vector<char> chunk(kAppendChunkBytes);
    while (true) {
        const ssize_t got = ::read(in.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw files::FileError("read", source, errno);
        }
        if (got == 0) break;
        if (!files::writeAll(out.get(), std::string_view(chunk.data(), static_cast<std::size_t>(got))))
            throw files::FileError("write", destination, errno);
    }
}

AlbumOfflineDownloader::StagedTrack AlbumOfflineDownloader::downloadTrack(std::size_t index, const Track& track,
                                                                          const fs::path& stagingDirectory,
                                                                          const NavidromeClient& client,
                                                                          const ByteCallback& onBytes,
                                                                          std::stop_token stop) {
    const TrackFiles trackFiles(stagingDirectory, track.id);
    if (const auto existing = sizeOf(trackFiles.media); existing && *existing > 0) {
        if (isVerboseDiagnosticsEnabled()) runtimeLog("offline", "track=existing index=" + std::to_string(index));
        return {trackFiles.mediaName, *existing};
    }

    http::HttpRequest request(client.endpointURL("download.view", {{"id", track.id}}), kTrackTimeoutSeconds);
    const std::int64_t partBytes = sizeOf(trackFiles.part).value_or(0);
    std::optional<ResumeState> resume;
    if (const auto text = files::readFile(trackFiles.resume)) {
        try {
            resume = json::decode<ResumeState>(json::parse(*text), "resume record");
        } catch (const json::DecodingError&) {
        }
    }
    client.customHeaders.apply(request);
    if (partBytes > 0) {
        request.setHeader("Range", "bytes=" + std::to_string(partBytes) + "-");
        if (resume && resume->validator) request.setHeader("If-Range", *resume->validator);
    }

    const http::HttpDownloadProgress observer = [&](std::int64_t received, std::int64_t announced) {
        if (onBytes) onBytes(received, announced > 0 ? std::optional<std::int64_t>(announced) : std::nullopt);
    };
    const std::int64_t bound = trackBound(limits_, track.byteSize);
    http::HttpDownloadLimits limits;
    // A resumed body only completes the part, so it gets what the part
    // leaves of the bound; a whole body replaces the part and gets it all.
    limits.maximumBodyBytes = [&](const http::HttpResponse& head) -> std::optional<std::int64_t> {
        if (partBytes > 0 && head.statusCode == 206) return std::max<std::int64_t>(0, bound - partBytes);
        return bound;
    };
    limits.lowSpeedBytesPerSecond = limits_.lowSpeedBytesPerSecond;
    limits.lowSpeedSeconds = limits_.lowSpeedSeconds;
    limits.clock = limits_.clock;
    try {
        const auto body = http::downloadToFile(session_, request, stagingDirectory, observer, stop, limits);
        return finishTrack(index, trackFiles, body.response(), body.file(), partBytes, resume);
    } catch (const http::HttpError& error) {
        if (error.code() != http::URLErrorCode::dataLengthExceedsMaximum) throw;
        // The body went past what the track can be. Whatever part came
        // before belongs to the same suspect file, so the track starts over
        // next time; the album's other staged tracks stay.
        runtimeLog("offline", "transfer=rejected reason=too-large index=" + std::to_string(index) +
                                  " bound=" + std::to_string(bound));
        removeQuietly(trackFiles.part);
        removeQuietly(trackFiles.resume);
        throw DownloadError::bodyTooLarge();
    }
}

AlbumOfflineDownloader::StagedTrack AlbumOfflineDownloader::finishTrack(std::size_t index, const TrackFiles& trackFiles,
                                                                        const http::HttpResponse& response,
                                                                        const fs::path& body,
                                                                        std::int64_t partBytesBefore,
                                                                        const std::optional<ResumeState>& resume) {
    if (response.statusCode < 200 || response.statusCode > 299) {
        // 416: the partial file is not a prefix of anything the server has
        // (the file shrank, or the part is damaged). Kept, it would be asked
        // for again and refused on every later attempt.
        if (response.statusCode == 416 && partBytesBefore > 0) {
            removeQuietly(trackFiles.part);
            removeQuietly(trackFiles.resume);
        }
        throw DownloadError::invalidResponse();
    }
    const auto range = http::HttpContentRange::parse(response.header("Content-Range"));
    const auto announced = expectedContentLength(response);

    std::optional<std::int64_t> expectedSize;
    if (partBytesBefore > 0 && response.statusCode == 206) {
        const bool accepted = range && range->start == partBytesBefore && (!range->total || range->end < *range->total);
        if (!accepted) {
            runtimeLog("offline", "resume=rejected reason=range-boundary");
            removeQuietly(trackFiles.part);
            removeQuietly(trackFiles.resume);
            throw DownloadError::resumeRangeMismatch();
        }
        appendFile(body, trackFiles.part);
        // Without a total ("*") the range itself says where the file ends.
        expectedSize = range->total ? *range->total : range->end + 1;
    } else {
        removeQuietly(trackFiles.part);
        renameOrThrow(body, trackFiles.part);
        expectedSize = announced;
    }

    const std::int64_t actual = sizeOf(trackFiles.part).value_or(0);
    if (expectedSize && *expectedSize != actual) {
        runtimeLog("offline", "resume=rejected reason=length-mismatch expected=" + std::to_string(*expectedSize) +
                                  " actual=" + std::to_string(actual));
        removeQuietly(trackFiles.part);
        removeQuietly(trackFiles.resume);
        throw DownloadError::incompleteBody();
    }

    // A body that cannot be the track (nothing at all, or a document such as
    // the error reply a Subsonic server sends with status 200) fails the
    // track and is not staged: kept, it would be committed as the track or
    // fail every later attempt as an empty file.
    std::optional<std::string> refusal;
    if (actual == 0) {
        refusal = "empty-body";
    } else if (beginsAsDocument(trackFiles.part)) {
        refusal = "document";
    }
    if (refusal) {
        runtimeLog("offline", "transfer=rejected reason=" + *refusal + " index=" + std::to_string(index) +
                                  " status=" + std::to_string(response.statusCode) + " bytes=" + std::to_string(actual));
        removeQuietly(trackFiles.part);
        removeQuietly(trackFiles.resume);
        if (actual == 0) throw DownloadError::emptyFile();
        throw DownloadError::notATrack();
    }

    // An empty ".media" (an empty body that announced no length) would
    // otherwise fail the track on every later attempt; it is replaced.
    if (entryExists(trackFiles.media) && sizeOf(trackFiles.media).value_or(0) == 0) removeQuietly(trackFiles.media);
    if (entryExists(trackFiles.media)) {
        removeQuietly(trackFiles.part);
    } else {
        renameOrThrow(trackFiles.part, trackFiles.media);
        auto validator = responseValidator(response);
        if (!validator && resume) validator = resume->validator;
        if (validator) {
            try {
                files::writeAtomically(trackFiles.resume,
                                       json::dump(json::encode(ResumeState{validator, expectedSize})));
            } catch (...) {
                // The record only helps a later resume; the track is staged.
            }
        } else {
            removeQuietly(trackFiles.resume);
        }
    }

    std::error_code error;
    const auto size = fs::file_size(trackFiles.media, error);
    if (error) throw files::FileError("read size", trackFiles.media, error.value());
    if (size == 0) throw DownloadError::emptyFile();
    if (isVerboseDiagnosticsEnabled())
        runtimeLog("offline", "track=committed-to-staging index=" + std::to_string(index));
    return {trackFiles.mediaName, static_cast<std::int64_t>(size)};
}

}  // namespace nadrel

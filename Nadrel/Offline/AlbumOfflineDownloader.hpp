#pragma once

#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Track.hpp"
#include "Nadrel/Offline/AlbumDownloadProgress.hpp"
#include "Nadrel/Offline/AlbumOfflineDownloaderError.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Http/HttpSession.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace nadrel {

class OfflineDownloadStore;
class ResourceScheduler;

/// Carries out one album download: opens or reuses the album's staging
/// folder, brings every track into it with resumable transfers (three
/// workers, or one while playback is critical), publishes the album's
/// progress at a bounded rate and commits the album. A failed or cancelled
/// job keeps its staged files for the next one. One object per job.
class AlbumOfflineDownloader {
public:
    using DownloadError = AlbumOfflineDownloaderError;
    /// Receives each published value, on whichever worker publishes it; it
    /// must be thread-safe and must not block (the view model posts it on).
    using ProgressCallback = std::function<void(const AlbumDownloadProgress&)>;
    /// (bytes of this reply so far, its announced length when above 0)
    using ByteCallback = std::function<void(std::int64_t written, std::optional<std::int64_t> expected)>;

    static constexpr int kMaximumWorkers = 3;
    static constexpr std::int64_t kPublishBytes = 256 * 1024;

    /// ".resume.json": the validator and full size of the last body that
    /// became the track's ".media".
    struct ResumeState {
        std::optional<std::string> validator;
        std::optional<std::int64_t> expectedTotalBytes;
        bool operator==(const ResumeState&) const = default;
    };

    /// A track in the staging folder: its file name and size.
    struct StagedTrack {
        std::string filename;
        std::int64_t bytes = 0;
    };

    /// Aggregates the byte and track counts of all workers. Thread-safe.
    class Progress {
    public:
        Progress(int total, std::map<std::string, std::int64_t> declaredBytes);
        AlbumDownloadProgress snapshot() const;
        /// Records a track's bytes so far; returns the value to publish when
        /// 256 KiB more arrived since the last published one or its percent
        /// text changed, else none. Updates of a finished track are dropped.
        std::optional<AlbumDownloadProgress> update(const std::string& trackID, std::int64_t written,
                                                    std::optional<std::int64_t> expected);
        /// Marks a track finished; the result is always published.
        AlbumDownloadProgress finish(const std::string& trackID, const std::string& filename, std::int64_t bytes);
        /// Counts bytes already staged before any transfer.
        void seed(const std::string& trackID, std::int64_t bytes);
        /// Keeps the first error only.
        void recordError(std::exception_ptr error);
        std::exception_ptr firstError() const;
        std::map<std::string, std::string> filenames() const;

    private:
        AlbumDownloadProgress snapshotLocked() const REQUIRES(mutex_);

        mutable Mutex mutex_;
        const int total_;
        const std::map<std::string, std::int64_t> declaredBytes_;
        std::set<std::string> finishedTrackIDs_ GUARDED_BY(mutex_);
        std::map<std::string, std::string> filenames_ GUARDED_BY(mutex_);
        std::exception_ptr firstError_ GUARDED_BY(mutex_);
        std::map<std::string, std::int64_t> finishedBytes_ GUARDED_BY(mutex_);
        std::map<std::string, std::int64_t> activeBytes_ GUARDED_BY(mutex_);
        std::map<std::string, std::int64_t> observedBytes_ GUARDED_BY(mutex_);
        std::int64_t publishedBytes_ GUARDED_BY(mutex_) = 0;
        std::optional<std::string> lastPublishedPercent_ GUARDED_BY(mutex_);
    };

    /// Hands out each track position once. A track id that appears twice is
    /// handed out once: two workers writing one track's files would corrupt
    /// them. Thread-safe.
    class TrackQueue {
    public:
        explicit TrackQueue(const std::vector<Track>& tracks);
        std::optional<std::size_t> next();

    private:
        Mutex mutex_;
        std::deque<std::size_t> remaining_ GUARDED_BY(mutex_);
    };

    /// Bounds on every track transfer. A track may not grow past its bound
    /// (bodyTooLarge; its partial files are removed), and a transfer that
    /// stays below the low speed fails (the session's timedOut). Either way
    /// the album keeps its staged tracks and can be resumed.
    struct TransferLimits {
        /// Added to a track's catalogue size, with a quarter of that size:
        /// tags or embedded artwork edited on the server since the last
        /// sync change a file's size somewhat, never by this much.
        std::int64_t marginBytes = 16LL * 1024 * 1024;
        /// The bound of a track without a catalogue size: room for an hour
        /// of high-rate DSD.
        std::int64_t unknownSizeCeilingBytes = 8LL * 1024 * 1024 * 1024;
        /// No bound ever goes above this, whatever size the catalogue
        /// declares.
        std::int64_t absoluteCeilingBytes = 64LL * 1024 * 1024 * 1024;
        /// A transfer slower than this over `lowSpeedSeconds` fails.
        std::int64_t lowSpeedBytesPerSecond = 1024;
        double lowSpeedSeconds = 30.0;
        /// Measures the low-speed window; the steady clock when none.
        Clock* clock = nullptr;
    };

    /// `session` carries the track transfers. All three must outlive the job.
    /// The program's own limits unless given.
    AlbumOfflineDownloader(OfflineDownloadStore& store, http::HttpSession& session, ResourceScheduler& scheduler);
    AlbumOfflineDownloader(OfflineDownloadStore& store, http::HttpSession& session, ResourceScheduler& scheduler,
                           TransferLimits limits);

    /// The most bytes a track's file may have: its catalogue size plus a
    /// quarter plus the margin when it has one, else the unknown-size
    /// ceiling; never above the absolute ceiling. A reply's announced length
    /// bounds it further.
    static std::int64_t trackBound(const TransferLimits& limits, std::optional<std::int64_t> declaredBytes);

    /// Runs the job on the calling thread (workers on threads of their own)
    /// and returns once the album is committed. Throws emptyAlbum for no
    /// tracks, the store's errors, and otherwise the first track error
    /// (DownloadError, NavidromeError, HttpError, files::FileError,
    /// CancellationError when `stop` is requested) after every track was
    /// tried; the album then stays `downloading` with its staged files, or
    /// becomes `failed` (the staged files kept alike) when that error says
    /// the server's answer cannot be a track (emptyFile, notATrack), which
    /// asking again would only repeat. A
    /// full disk becomes storageFull and a transfer's time-out (the server
    /// stopped sending) serverStoppedSending, each logged with its errno or
    /// time-out.
    void download(const Album& album, const std::vector<Track>& tracks, const NavidromeClient& client,
                  const std::optional<std::string>& artworkData, const ProgressCallback& onProgress,
                  std::stop_token stop = {});

    /// Brings one track into the staging folder as "<stem>.media" (the stem
    /// is the encoded track id), continuing a ".part" with a range request,
    /// within the transfer limits. `index` only labels log lines. An empty
    /// body fails as emptyFile and a document (a body that begins as a
    /// Subsonic error reply in JSON or XML, or as a web page) as notATrack,
    /// logged "transfer=rejected reason=..."; neither is staged.
    /// Throws DownloadError, the client's and the session's errors,
    /// files::FileError, CancellationError.
    StagedTrack downloadTrack(std::size_t index, const Track& track, const std::filesystem::path& stagingDirectory,
                              const NavidromeClient& client, const ByteCallback& onBytes, std::stop_token stop = {});

    /// The size of a track's non-empty ".media", else of its ".part", else 0.
    static std::int64_t stagedBytes(const std::filesystem::path& stagingDirectory, const std::string& trackID);

    /// Appends the source file to the destination in 256 KiB chunks. Throws
    /// files::FileError.
    static void appendFile(const std::filesystem::path& source, const std::filesystem::path& destination);

private:
    struct TrackFiles;
    void downloadAlbum(const Album& album, const std::vector<Track>& tracks, const NavidromeClient& client,
                       const std::optional<std::string>& artworkData, const ProgressCallback& onProgress,
                       std::stop_token stop);
    StagedTrack finishTrack(std::size_t index, const TrackFiles& trackFiles, const http::HttpResponse& response,
                            const std::filesystem::path& body, std::int64_t partBytesBefore,
                            const std::optional<ResumeState>& resume);
    void runTrackStep(std::size_t index, const Track& track, const std::filesystem::path& stagingDirectory,
                      const NavidromeClient& client, Progress& progress, const ProgressCallback& onProgress,
                      std::stop_token stop);

    OfflineDownloadStore& store_;
    http::HttpSession& session_;
    ResourceScheduler& scheduler_;
    TransferLimits limits_;
};

void to_json(json::Json& out, const AlbumOfflineDownloader::ResumeState& value);
void from_json(const json::Json& in, AlbumOfflineDownloader::ResumeState& value);

}  // namespace nadrel

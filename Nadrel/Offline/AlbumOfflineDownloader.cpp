/*
 * Runs one album download: a staging folder is opened or reused, worker threads take tracks from a
 * shared queue, and the album is committed only when no track step recorded an error. Workers
 * report bytes, finished files and errors to one Progress object, which also limits how often byte
 * updates are published. A track's error is recorded instead of leaving its worker, and the first
 * one is rethrown on the calling thread after the workers have joined. Full-disk and time-out
 * failures are converted to the downloader's own errors, per track and again around the whole job.
 */
#include "Nadrel/Offline/AlbumOfflineDownloader.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Offline/OfflineDownloadStore.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Http/HttpError.hpp"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace nadrel {
namespace {

/// Local write failures that free space (or a smaller file) would cure.
bool meansStorageFull(int code) noexcept { return code == ENOSPC || code == EDQUOT || code == EFBIG; }

// The leading space lets the label be appended to a log line: index 4 gives " index=4", an
// album-level failure gives nothing.
std::string trackLabel(std::optional<std::size_t> index) {
    return index ? " index=" + std::to_string(*index) : std::string();
}

/// A full disk and a server that stopped sending are failures the user can
/// act on, so they become the download's own errors (and the album stays
/// resumable), logged with their errno or time-out. Anything else passes
/// through unchanged.
std::exception_ptr asDownloadFailure(std::exception_ptr error, std::optional<std::size_t> index) {
    try {
        // An exception_ptr cannot be inspected directly, so it is rethrown to select a handler by
        // type. A handler whose condition does not hold falls through to the final return, which
        // hands back the original pointer.
        std::rethrow_exception(error);
    } catch (const files::FileError& failure) {
        if (meansStorageFull(failure.code())) {
            runtimeLog("offline", "transfer=failed reason=storage-full errno=" + std::to_string(failure.code()) +
                                      trackLabel(index));
            return std::make_exception_ptr(AlbumOfflineDownloaderError::storageFull());
        }
    } catch (const http::HttpError& failure) {
        // The write failure alone does not prove a full disk; the errno carried with it must say
        // so too.
        if (failure.code() == http::URLErrorCode::cannotWriteToFile && meansStorageFull(failure.systemError())) {
            runtimeLog("offline", "transfer=failed reason=storage-full errno=" +
                                      std::to_string(failure.systemError()) + trackLabel(index));
            return std::make_exception_ptr(AlbumOfflineDownloaderError::storageFull());
        }
        if (failure.code() == http::URLErrorCode::timedOut) {
            runtimeLog("offline", "transfer=failed reason=timed-out" + trackLabel(index) +
                                      (failure.detail().empty() ? std::string() : " detail=" + failure.detail()));
            return std::make_exception_ptr(AlbumOfflineDownloaderError::serverStoppedSending());
        }
    } catch (...) {
    }
    return error;
}

// Any exception other than the downloader's own error type counts as false, which leaves the album
// resumable.
bool isServerAnswerNotATrack(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AlbumOfflineDownloaderError& failure) {
        return failure.isServerAnswerNotATrack();
    } catch (...) {
    }
    return false;
}

}  // namespace

AlbumOfflineDownloader::AlbumOfflineDownloader(OfflineDownloadStore& store, http::HttpSession& session,
                                               ResourceScheduler& scheduler)
    : AlbumOfflineDownloader(store, session, scheduler, TransferLimits()) {}

AlbumOfflineDownloader::AlbumOfflineDownloader(OfflineDownloadStore& store, http::HttpSession& session,
                                               ResourceScheduler& scheduler, TransferLimits limits)
    : store_(store), session_(session), scheduler_(scheduler), limits_(limits) {}

std::int64_t AlbumOfflineDownloader::trackBound(const TransferLimits& limits,
                                                std::optional<std::int64_t> declaredBytes) {
    // With the default limits, a declared 100 MiB gives 100 + 25 + 16 = 141 MiB, while 60 GiB gets
    // only 4 GiB of its quarter and no margin, ending at the 64 GiB ceiling.
    const std::int64_t ceiling = limits.absoluteCeilingBytes;
    if (!declaredBytes || *declaredBytes <= 0) return std::min(limits.unknownSizeCeilingBytes, ceiling);
    // Saturating at the ceiling, one addend at a time, so that no sum can
    // wrap whatever the sizes and the ceiling.
    std::int64_t bound = std::min(*declaredBytes, ceiling);
    bound += std::min(bound / 4, ceiling - bound);
    // A negative margin counts as 0, so it cannot lower the bound.
    bound += std::clamp<std::int64_t>(limits.marginBytes, 0, ceiling - bound);
    return bound;
}

void AlbumOfflineDownloader::download(const Album& album, const std::vector<Track>& tracks,
                                      const NavidromeClient& client, const std::optional<std::string>& artworkData,
                                      const ProgressCallback& onProgress, std::stop_token stop) {
    try {
        downloadAlbum(album, tracks, client, artworkData, onProgress, std::move(stop));
    } catch (...) {
        // The store's own writes (state, manifest) can meet a full disk too.
        std::rethrow_exception(asDownloadFailure(std::current_exception(), std::nullopt));
    }
}

void AlbumOfflineDownloader::downloadAlbum(const Album& album, const std::vector<Track>& tracks,
                                           const NavidromeClient& client,
                                           const std::optional<std::string>& artworkData,
                                           const ProgressCallback& onProgress, std::stop_token stop) {
    // Checked before the store is touched, so an empty album neither opens a staging folder nor
    // changes a state.
    if (tracks.empty()) throw DownloadError::emptyAlbum();
    // Workers also publish from inside a catch block, where an escaping exception would leave the
    // thread function and terminate the program.
    const ProgressCallback publish = [&](const AlbumDownloadProgress& value) {
        if (!onProgress) return;
        try {
            onProgress(value);
        } catch (...) {
            // An observer's failure must not end a worker thread.
        }
    };

    // An existing folder is preferred because its finished and partial files are what a resumed
    // job continues from.
    auto staging = store_.stagingDirectory(album.id, album.serverID);
    if (!staging) staging = store_.beginStaging(album.id, album.serverID);

    const bool critical = scheduler_.isPlaybackCritical();
    runtimeLog("offline", "state=staging trackCount=" + std::to_string(tracks.size()) +
                              " concurrency=" + (critical ? "1" : "3"));
    store_.setState(album.id, album.serverID, OfflineDownloadStore::State::downloading);

    // Tracks without a positive size are left out, so an unknown size is an absent entry and not a
    // zero.
    std::map<std::string, std::int64_t> declaredBytes;
    for (const auto& track : tracks)
        if (track.byteSize && *track.byteSize > 0) declaredBytes[track.id] = *track.byteSize;
    Progress progress(static_cast<int>(tracks.size()), std::move(declaredBytes));
    // Seeding comes before the first publish and before any worker starts, so a resumed album
    // begins at its staged bytes.
    for (const auto& track : tracks) progress.seed(track.id, stagedBytes(*staging, track.id));
    publish(progress.snapshot());

    TrackQueue queue(tracks);
    // Decided once per job: two tracks get two workers and twelve get three, but playback that is
    // critical at this moment limits either to one.
    const std::size_t workerCount =
        scheduler_.isPlaybackCritical() ? 1 : std::min<std::size_t>(kMaximumWorkers, tracks.size());
    {
        // The workers use the queue, progress and callbacks by reference. This inner scope joins
        // them before the results are read, and also when starting a later thread throws.
        std::vector<std::jthread> workers;
        workers.reserve(workerCount);
        for (std::size_t w = 0; w < workerCount; ++w) {
            workers.emplace_back([&] {
                // A failed track does not end the loop. After a stop request the remaining
                // positions are still taken, and each fails at once in runTrackStep.
                while (const auto position = queue.next())
                    runTrackStep(*position, tracks[*position], *staging, client, progress, publish, stop);
            });
        }
    }  // joins every worker

    // Only the first recorded error decides the outcome: a time-out followed by a not-a-track
    // answer leaves the state at downloading.
    if (const auto error = progress.firstError()) {
        // A server whose answer cannot be a track gives the same answer to
        // every resume: the album shows as failed (downloading again keeps
        // its staged tracks) instead of downloading for ever.
        if (isServerAnswerNotATrack(error)) {
            store_.setState(album.id, album.serverID, OfflineDownloadStore::State::failed);
            runtimeLog("offline", "state=failed reason=not-a-track");
        }
        std::rethrow_exception(error);
    }
    // Reached only without a recorded error; the map tells the commit which staged file belongs to
    // each track id.
    const auto filenames = progress.filenames();
    store_.setState(album.id, album.serverID, OfflineDownloadStore::State::verifying);
    store_.commit(album.id, album.serverID, filenames, album, tracks, artworkData);
    runtimeLog("offline", "state=manifest-committed trackCount=" + std::to_string(filenames.size()));
}

void AlbumOfflineDownloader::runTrackStep(std::size_t index, const Track& track,
                                          const std::filesystem::path& stagingDirectory,
                                          const NavidromeClient& client, Progress& progress,
                                          const ProgressCallback& onProgress, std::stop_token stop) {
    try {
        if (stop.stop_requested()) throw CancellationError();
        scheduler_.checkpoint(ResourcePriority::userDownload, stop);
        const ByteCallback onBytes = [&](std::int64_t written, std::optional<std::int64_t> expected) {
            // An update returns no value when too little has changed, which keeps frequent byte
            // callbacks from flooding the observer.
            if (auto value = progress.update(track.id, written, expected)) onProgress(*value);
        };
        const auto staged = downloadTrack(index, track, stagingDirectory, client, onBytes, stop);
        onProgress(progress.finish(track.id, staged.filename, staged.bytes));
    } catch (...) {
        // Converted here, while the track's index is still known for the log. Cancellation takes
        // this path too, so it can become the job's first error.
        progress.recordError(asDownloadFailure(std::current_exception(), index));
        onProgress(progress.snapshot());
    }
}

}  // namespace nadrel

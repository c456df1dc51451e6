#pragma once

#include "Nadrel/Artwork/ArtworkCache.hpp"
#include "Nadrel/Artwork/ArtworkLane.hpp"
#include "Nadrel/Artwork/ArtworkTransport.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Time/Date.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nadrel {

class ArtworkDiagnostics;
class ResourceScheduler;
class TaskPool;
struct NavidromeClient;

/// What a request ends with: an image, or the error (ArtworkLoadError,
/// CancellationError, or the load's own error).
struct ArtworkOutcome {
    ArtworkImageRef image;
    std::exception_ptr error;
};
using ArtworkCompletion = std::function<void(const ArtworkOutcome&)>;

/// The one place where covers and artist images are loaded at a size.
/// Answers from the memory tier at once; otherwise keeps at most one job per
/// cover and size, which every request for the same image (or a smaller
/// size of the same cover) joins. A job waits for a slot in its lane (6
/// foreground, 3 prefetch, one queue: foreground first, then first come
/// first served), then reads the disk tier or downloads the cover. A job
/// whose consumers have all gone is cancelled. Covers the server said it
/// does not have are refused, and a key whose load failed is refused for
/// 30 seconds.
///
/// Thread-safe (an actor): its tables are guarded by one lock, held only to
/// read or change them; diagnostics, cache, completions and the transport
/// are called after it is released. The job's steps run as separate pieces
/// of work on the injected executor (a task pool in the program, a manual
/// executor in tests), so no step blocks waiting for a lane slot or for the
/// network.
class ArtworkRepository : public std::enable_shared_from_this<ArtworkRepository> {
public:
    using Key = ArtworkCache::Key;
    using Post = std::function<void(std::function<void()>)>;

    static constexpr std::int64_t kForegroundLimit = 6;
    static constexpr std::int64_t kPrefetchLimit = 3;
    static constexpr double kRetryBackoffSeconds = 30.0;
    static constexpr std::size_t kRetryMapBound = 512;
    static constexpr double kForegroundTimeoutSeconds = 6.0;
    static constexpr double kPrefetchTimeoutSeconds = 20.0;

    struct Dependencies {
        ArtworkCache& cache;
        ResourceScheduler& scheduler;
        ArtworkTransport& transport;
        ArtworkDiagnostics& diagnostics;
        /// Runs one step of a job later, on some worker.
        Post post;
        Clock& clock;
    };

    static std::shared_ptr<ArtworkRepository> make(Dependencies dependencies);
    /// A Post that runs each step on the pool (the pool must outlive the repository).
    static Post poolPoster(TaskPool& pool);

    /// Requests `key`. `done` is called exactly once: inline for a memory
    /// hit or a refusal, otherwise from a job step when the job ends.
    /// `client` is needed only when the image must be downloaded.
    void image(const Key& key, ArtworkLane lane, const ArtworkConsumer& consumer,
               std::shared_ptr<const NavidromeClient> client, bool isArtist, ArtworkCompletion done);
    /// Raises the lane of the job serving `key` (never lowers it).
    void promote(const Key& key, ArtworkLane lane);
    /// The consumer stopped waiting (its request was cancelled). Its
    /// completion still runs when the job ends; a job left without
    /// consumers is cancelled.
    void releaseConsumer(const ArtworkConsumer& consumer);

    // --- inspection --------------------------------------------------------
    struct JobInfo {
        Uuid id;
        Key key;
        ArtworkLane lane = ArtworkLane::foreground;
        std::size_t subscribers = 0;
        bool started = false;
    };
    struct QueueInfo {
        Uuid jobID;
        ArtworkLane lane = ArtworkLane::foreground;
        std::uint64_t sequence = 0;
    };
    std::vector<JobInfo> allJobs() const;
    /// The job serving `key`: the exact size, else the smallest larger one.
    std::optional<JobInfo> job(const Key& key) const;
    std::vector<QueueInfo> queue() const;
    std::int64_t activeForeground() const;
    std::int64_t activePrefetch() const;
    std::size_t retryEntries() const;
    std::size_t trackedJobIDs() const;

private:
    struct JobTask;
    struct JobContext;
    struct Job {
        Uuid id;
        Key key;
        ArtworkLane lane = ArtworkLane::foreground;
        std::shared_ptr<JobTask> task;
        std::unordered_set<ArtworkConsumer> subscribers;
        bool started = false;
    };
    struct QueueEntry {
        Uuid jobID;
        Key key;
        ArtworkLane lane = ArtworkLane::foreground;
        Date enqueuedAt;
        std::uint64_t sequence = 0;
        Uuid waiterID;
        std::function<void(bool)> continuation;
    };
    using Effects = std::vector<std::function<void()>>;

    explicit ArtworkRepository(Dependencies dependencies);

    // Job steps (each one piece of work on the executor).
    static void runJob(const std::shared_ptr<JobContext>& context);
    static void afterLane(const std::shared_ptr<JobContext>& context, bool granted);
    static void fetchStart(const std::shared_ptr<JobContext>& context);
    static void fetchFinish(const std::shared_ptr<JobContext>& context, ArtworkTransport::Result result);
    static void succeed(const std::shared_ptr<JobContext>& context, ArtworkImageRef image);
    static void fail(const std::shared_ptr<JobContext>& context, std::exception_ptr error, bool started);
    static void finishJob(const std::shared_ptr<JobContext>& context, const ArtworkOutcome& outcome);

    void awaitJob(const std::shared_ptr<JobTask>& task, const ArtworkConsumer& consumer, ArtworkCompletion done);
    void acquireLane(const std::shared_ptr<JobContext>& context);
    void markStarted(const Uuid& jobID);
    void releaseLane(const Uuid& jobID);
    void forgetJob(const Uuid& jobID);
    void dropWaiter(const Uuid& waiterID);
    bool handleFetchFailure(const std::exception_ptr& error, const Key& key, ArtworkLane lane, bool started,
                            const std::string& diagnosticKey, bool wasCancelled);

    Job* findJobLocked(const Key& key) REQUIRES(mutex_);
    const Job* findJobLocked(const Key& key) const REQUIRES(mutex_);
    Job* exactJobLocked(const Key& key) REQUIRES(mutex_);
    bool hasRoomLocked(ArtworkLane lane) const REQUIRES(mutex_);
    void takeSlotLocked(const Uuid& jobID, ArtworkLane lane) REQUIRES(mutex_);
    void cancelJobLocked(const Job& job, Effects& effects) REQUIRES(mutex_);
    void releaseConsumerLocked(const ArtworkConsumer& consumer, Effects& effects) REQUIRES(mutex_);
    void dropQueuedEntriesLocked(const Uuid& jobID, Effects& effects) REQUIRES(mutex_);
    void pumpQueueLocked(Effects& effects) REQUIRES(mutex_);
    void reportLaneLoadLocked(Effects& effects) REQUIRES(mutex_);
    static void run(Effects& effects);
    static JobInfo infoOf(const Job& job);

    ArtworkCache& cache_;
    ResourceScheduler& scheduler_;
    ArtworkTransport& transport_;
    ArtworkDiagnostics& diagnostics_;
    Post post_;
    Clock& clock_;

    mutable Mutex mutex_;
    std::unordered_map<ArtworkCover, std::unordered_map<std::int64_t, Job>> jobs_ GUARDED_BY(mutex_);
    std::unordered_map<Uuid, Key> jobIndex_ GUARDED_BY(mutex_);
    std::unordered_map<ArtworkConsumer, Key> consumerJobs_ GUARDED_BY(mutex_);
    std::vector<QueueEntry> queue_ GUARDED_BY(mutex_);
    std::unordered_set<Uuid> cancelledWaiters_ GUARDED_BY(mutex_);
    std::unordered_map<Key, Date> retryNotBefore_ GUARDED_BY(mutex_);
    std::uint64_t nextSequence_ GUARDED_BY(mutex_) = 0;
    std::unordered_map<Uuid, ArtworkLane> grantedLane_ GUARDED_BY(mutex_);
    std::int64_t activeForeground_ GUARDED_BY(mutex_) = 0;
    std::int64_t activePrefetch_ GUARDED_BY(mutex_) = 0;
};

/// The failure text of "[artwork][failed]" lines: "URLError(<code>)",
/// "http(<status>)" or "http(-)", a case name, or the error's description.
std::string describeArtworkError(const std::exception_ptr& error);

}  // namespace nadrel

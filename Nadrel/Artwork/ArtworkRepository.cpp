/*
 * Loads artwork for many consumers while sharing one job between requests that the same image can
 * serve. A request is answered from memory, joins a running job, is refused because the cover is
 * missing or a back-off is running, or starts a job. A job runs as posted steps: runJob,
 * acquireLane, afterLane, fetchStart, then fetchFinish if the disk has no image, and it ends
 * through succeed or fail in finishJob, which calls the waiting completions. The job tables, lane
 * counters and queue are guarded by mutex_; methods ending in Locked need it held and collect
 * outside calls as effects, which the caller runs after unlocking.
 */
#include "Nadrel/Artwork/ArtworkRepository.hpp"

#include "Nadrel/Artwork/ArtworkDiagnostics.hpp"
#include "Nadrel/Artwork/ArtworkLoadError.hpp"
#include "Nadrel/Diagnostics/Digests.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Platform/Concurrency/TaskPool.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Http/HttpError.hpp"

#include <algorithm>
#include <utility>

namespace nadrel {

// The shared end of a job: its stop source (the task's cancellation) and
// the completions waiting for its outcome.
struct ArtworkRepository::JobTask {
    std::stop_source stop;
    // Guards just this task's outcome and waiters. It is not held together with the repository's
    // mutex_, so the two have no lock order to keep.
    Mutex mutex;
    // Empty until finishJob sets it; from then on awaitJob answers at once instead of adding a
    // waiter.
    std::optional<ArtworkOutcome> outcome GUARDED_BY(mutex);
    std::vector<std::pair<ArtworkConsumer, ArtworkCompletion>> waiters GUARDED_BY(mutex);
};

// What the job's steps carry from one to the next. Only the job's own
// steps touch it, one after another.
struct ArtworkRepository::JobContext {
    // Weak, so a job under way does not keep the repository alive. Each step locks it anew and
    // ends the job as cancelled when it is gone.
    std::weak_ptr<ArtworkRepository> repository;
    // A copy of the poster, so that a step can still be posted, and the waiters still answered,
    // after the repository has gone.
    Post post;
    // Tells this job from a newer one stored at the same key after a supersede.
    Uuid id;
    Key key;
    ArtworkLane lane = ArtworkLane::foreground;
    std::shared_ptr<const NavidromeClient> client;
    bool isArtist = false;
    std::string diagnosticKey;
    std::shared_ptr<JobTask> task;
    // The cancellation handler of a lane wait: drops the queued entry.
    std::unique_ptr<std::stop_callback<std::function<void()>>> laneWaitHandler;
    // Set just before the job tries to queue; it keeps its default value when a slot was free at
    // the first look.
    Uuid waiterID;
    // Set right before the send; fetchFinish subtracts it to get the network time.
    Clock::TimePoint networkStartedAt;
};

namespace {

std::exception_ptr cancellation() { return std::make_exception_ptr(CancellationError()); }

// The cast drops the fraction: 0.0127 seconds gives 12.
std::int64_t wholeMilliseconds(Clock::Duration elapsed) {
    return static_cast<std::int64_t>(Clock::seconds(elapsed) * 1000.0);
}

}  // namespace

// The repository must be owned by a shared_ptr, because image() hands weak_from_this() to its
// jobs; with an empty weak pointer runJob would end each job as cancelled.
std::shared_ptr<ArtworkRepository> ArtworkRepository::make(Dependencies dependencies) {
    return std::shared_ptr<ArtworkRepository>(new ArtworkRepository(std::move(dependencies)));
}

// The pool is captured by reference and must outlive the poster and its copies, which the jobs
// hold too. The pool's own stop token is ignored, as a job is cancelled through its JobTask.
ArtworkRepository::Post ArtworkRepository::poolPoster(TaskPool& pool) {
    return [&pool](std::function<void()> step) {
        pool.submit([step = std::move(step)](std::stop_token) { step(); });
    };
}

ArtworkRepository::ArtworkRepository(Dependencies dependencies)
    : cache_(dependencies.cache),
      scheduler_(dependencies.scheduler),
      transport_(dependencies.transport),
      diagnostics_(dependencies.diagnostics),
      post_(std::move(dependencies.post)),
      clock_(dependencies.clock) {}

// Call without mutex_ held: an effect may request a stop, which runs stop callbacks on this
// thread, or call a continuation, and both lead to code that locks mutex_. The list is cleared
// because image() fills and runs the same one twice.
void ArtworkRepository::run(Effects& effects) {
    for (auto& effect : effects) effect();
    effects.clear();
}

// --- requests ----------------------------------------------------------------

void ArtworkRepository::image(const Key& key, ArtworkLane lane, const ArtworkConsumer& consumer,
                              std::shared_ptr<const NavidromeClient> client, bool isArtist, ArtworkCompletion done) {
    const auto diagnosticKey = stableHexHash(ArtworkCache::fileName(key));
    // A hit calls the completion before image() returns, on the caller's thread, and registers no
    // consumer.
    if (auto hit = cache_.memoryImage(key)) {
        diagnostics_.recordMemoryHit();
        done(ArtworkOutcome{std::move(hit), nullptr});
        return;
    }

    Effects effects;
    std::shared_ptr<JobTask> joined;
    {
        MutexLock lock(mutex_);
        if (Job* found = findJobLocked(key)) {
            // pumpQueueLocked serves lower lanes first, so a job is joined when its lane is as
            // urgent as the request or more so. Otherwise it is cancelled, and the code below
            // starts a new job in the caller's lane.
            if (found->lane <= lane) {
                // Joining never changes the job's lane or size.
                found->subscribers.insert(consumer);
                // Records the job's key, not the requested one: a request for 320 that joins a job
                // for 640 stores the 640 key, and the release later finds the job by that exact
                // key.
                consumerJobs_[consumer] = found->key;
                joined = found->task;
                effects.push_back([this] { diagnostics_.recordCoalesced(); });
                reportLaneLoadLocked(effects);
            } else {
                cancelJobLocked(*found, effects);
            }
        }
    }
    run(effects);
    if (joined) {
        awaitJob(joined, consumer, std::move(done));
        return;
    }

    // The missing mark belongs to the cover, not to one size, so a cover found missing at one size
    // is refused at the others too.
    if (cache_.loadMissingCovers().contains(ArtworkCache::coverIdentifier(coverOf(key)))) {
        diagnostics_.recordMissingCover();
        done(ArtworkOutcome{nullptr, std::make_exception_ptr(ArtworkLoadError::missing())});
        return;
    }

    auto context = std::make_shared<JobContext>();
    {
        MutexLock lock(mutex_);
        const auto backOff = retryNotBefore_.find(key);
        if (backOff != retryNotBefore_.end() && backOff->second > clock_.wallNow()) {
            // The empty context tells the code after the lock that a back-off is running, so the
            // completion is called without mutex_ held.
            context.reset();
        } else {
            context->repository = weak_from_this();
            context->post = post_;
            context->id = Uuid::random();
            context->key = key;
            context->lane = lane;
            context->client = std::move(client);
            context->isArtist = isArtist;
            context->diagnosticKey = diagnosticKey;
            context->task = std::make_shared<JobTask>();
            // The job is in the tables before its first step is posted, so later requests can join
            // it and forgetJob can find it however soon the step runs.
            jobs_[coverOf(key)][key.pixelSize] =
                Job{context->id, key, lane, context->task, {consumer}, false};
            jobIndex_[context->id] = key;
            consumerJobs_[consumer] = key;
            reportLaneLoadLocked(effects);
        }
    }
    if (!context) {
        done(ArtworkOutcome{nullptr, std::make_exception_ptr(ArtworkLoadError::retryDeferred())});
        return;
    }
    run(effects);
    const auto task = context->task;
    post_([context] { runJob(context); });
    // The job may have finished by now; awaitJob then finds the stored outcome and calls the
    // completion itself.
    awaitJob(task, consumer, std::move(done));
}

// Checking the outcome and adding the waiter happen under one lock, the same that finishJob holds
// to set the outcome and take the waiters. A completion is therefore either in the list finishJob
// takes or answered here, and is not lost between the two.
void ArtworkRepository::awaitJob(const std::shared_ptr<JobTask>& task, const ArtworkConsumer& consumer,
                                 ArtworkCompletion done) {
    std::optional<ArtworkOutcome> outcome;
    {
        MutexLock lock(task->mutex);
        if (task->outcome) outcome = task->outcome;
        else task->waiters.emplace_back(consumer, std::move(done));
    }
    if (outcome) {
        // Released before the completion, which may request again for the same consumer; a release
        // afterwards would remove that new registration.
        releaseConsumer(consumer);
        done(*outcome);
    }
}

void ArtworkRepository::releaseConsumer(const ArtworkConsumer& consumer) {
    Effects effects;
    {
        MutexLock lock(mutex_);
        releaseConsumerLocked(consumer, effects);
    }
    run(effects);
}

// Takes the consumer off its job and, when it was the last one, stops the job. An unknown consumer
// is ignored, so releasing twice does no harm.
void ArtworkRepository::releaseConsumerLocked(const ArtworkConsumer& consumer, Effects& effects) {
    const auto registered = consumerJobs_.find(consumer);
    if (registered == consumerJobs_.end()) return;
    const Key key = registered->second;
    consumerJobs_.erase(registered);
    Job* job = exactJobLocked(key);
    // After a supersede, a newer job without this consumer may sit at the key. The erase then
    // returns 0 and that job is left alone.
    if (!job || job->subscribers.erase(consumer) == 0) return;
    if (job->subscribers.empty()) {
        // Abandoned: the job stays findable until its task ends, which frees
        // its slot and forgets it.
        effects.push_back([task = job->task] { task->stop.request_stop(); });
        dropQueuedEntriesLocked(job->id, effects);
        // The values are captured now, under the lock; the job may have changed or gone by the
        // time the effect runs.
        effects.push_back([this, started = job->started, lane = laneWord(job->lane)] {
            if (started) diagnostics_.recordCancel(lane);
            else diagnostics_.recordDrop(lane);
        });
    }
    reportLaneLoadLocked(effects);
}

// Takes the job out of the table at once, so that a new one can be stored at its key, while its
// task winds down. The waiters of the old task still get an outcome, a cancellation, through
// finishJob.
void ArtworkRepository::cancelJobLocked(const Job& job, Effects& effects) {
    effects.push_back([task = job.task] { task->stop.request_stop(); });
    dropQueuedEntriesLocked(job.id, effects);
    // The superseded task keeps its jobIndex entry and slot until it ends.
    const auto cover = coverOf(job.key);
    // Cover and size are copied first, since `job` refers into the table and is gone after the
    // erase.
    const auto size = job.key.pixelSize;
    auto& sizes = jobs_[cover];
    sizes.erase(size);
    if (sizes.empty()) jobs_.erase(cover);
    reportLaneLoadLocked(effects);
}

// Removes a job from the index and the table when its task ends. A job without an index entry was
// forgotten before, and the call does nothing. Empty size maps are removed with their cover.
void ArtworkRepository::forgetJob(const Uuid& jobID) {
    Effects effects;
    {
        MutexLock lock(mutex_);
        const auto indexed = jobIndex_.find(jobID);
        if (indexed == jobIndex_.end()) return;
        const Key key = indexed->second;
        jobIndex_.erase(indexed);
        // Only this job's own entry: after a supersede a newer job may sit
        // at the same key, and it must stay joinable, promotable and
        // cancellable.
        const auto cover = jobs_.find(coverOf(key));
        if (cover != jobs_.end()) {
            const auto stored = cover->second.find(key.pixelSize);
            if (stored != cover->second.end() && stored->second.id == jobID) {
                cover->second.erase(stored);
                if (cover->second.empty()) jobs_.erase(cover);
            }
        }
        reportLaneLoadLocked(effects);
    }
    run(effects);
}

// The flag decides whether an abandoned job counts as a cancel or a drop. The id is compared
// because a newer job may have taken the key while this one waited for its lane.
void ArtworkRepository::markStarted(const Uuid& jobID) {
    MutexLock lock(mutex_);
    const auto indexed = jobIndex_.find(jobID);
    if (indexed == jobIndex_.end()) return;
    if (Job* job = exactJobLocked(indexed->second); job && job->id == jobID) job->started = true;
}

// --- job lookup --------------------------------------------------------------

ArtworkRepository::Job* ArtworkRepository::exactJobLocked(const Key& key) {
    const auto cover = jobs_.find(coverOf(key));
    if (cover == jobs_.end()) return nullptr;
    const auto sized = cover->second.find(key.pixelSize);
    return sized == cover->second.end() ? nullptr : &sized->second;
}

namespace {

// The job serving `key` in a jobs table (const or not): the exact size, else
// the smallest larger one, since a larger image in progress serves a smaller
// request; never the reverse.
template <typename JobTable>
auto servingJob(JobTable& jobs, const ArtworkCacheKey& key) -> decltype(&jobs.begin()->second.begin()->second) {
    const auto cover = jobs.find(coverOf(key));
    if (cover == jobs.end()) return nullptr;
    if (const auto exact = cover->second.find(key.pixelSize); exact != cover->second.end()) return &exact->second;
    decltype(&cover->second.begin()->second) best = nullptr;
    for (auto& [size, job] : cover->second)
        if (size > key.pixelSize && (!best || size < best->key.pixelSize)) best = &job;
    return best;
}

}  // namespace

ArtworkRepository::Job* ArtworkRepository::findJobLocked(const Key& key) { return servingJob(jobs_, key); }

const ArtworkRepository::Job* ArtworkRepository::findJobLocked(const Key& key) const {
    return servingJob(jobs_, key);
}

// --- lanes -------------------------------------------------------------------

bool ArtworkRepository::hasRoomLocked(ArtworkLane lane) const {
    return lane == ArtworkLane::foreground ? activeForeground_ < kForegroundLimit : activePrefetch_ < kPrefetchLimit;
}

// Call after hasRoomLocked under the same lock, as the limit is not checked here. The granting
// lane is remembered so that releaseLane lowers the counter raised here.
void ArtworkRepository::takeSlotLocked(const Uuid& jobID, ArtworkLane lane) {
    ++(lane == ArtworkLane::foreground ? activeForeground_ : activePrefetch_);
    grantedLane_[jobID] = lane;
}

// Leads to one afterLane, with the answer whether a slot was granted: at once when there is room,
// or later through the queue entry. A job already stopped does not queue, but one that finds room
// is granted even so, and fetchStart then sees the stop.
void ArtworkRepository::acquireLane(const std::shared_ptr<JobContext>& context) {
    Effects effects;
    bool slotFree = false;
    {
        MutexLock lock(mutex_);
        if (hasRoomLocked(context->lane)) {
            takeSlotLocked(context->id, context->lane);
            reportLaneLoadLocked(effects);
            slotFree = true;
        }
    }
    if (slotFree) {
        run(effects);
        context->post([context] { afterLane(context, true); });
        return;
    }
    if (context->task->stop.get_token().stop_requested()) {
        context->post([context] { afterLane(context, false); });
        return;
    }
    // The handler is in place before the entry is queued; a cancellation
    // that overtakes the queueing leaves its waiter id in cancelledWaiters_.
    context->waiterID = Uuid::random();
    // If the stop was requested since the check above, the constructor runs the callback right
    // away. It captures the weak repository and the waiter id rather than the context, which owns
    // this handler and would otherwise own itself in a circle.
    context->laneWaitHandler = std::make_unique<std::stop_callback<std::function<void()>>>(
        context->task->stop.get_token(),
        std::function<void()>([post = context->post, repository = context->repository, waiter = context->waiterID] {
            post([repository, waiter] {
                if (auto strong = repository.lock()) strong->dropWaiter(waiter);
            });
        }));
    std::optional<bool> immediate;
    {
        MutexLock lock(mutex_);
        if (cancelledWaiters_.erase(context->waiterID) > 0) {
            // The cancellation came first and dropWaiter found nothing to remove. Queueing now
            // would leave an entry that its stop callback no longer drops.
            immediate = false;
        } else if (hasRoomLocked(context->lane)) {
            // A slot may have come free between the two locks. Without this second look the job
            // could queue beside a free slot and wait for some later release to pump the queue.
            takeSlotLocked(context->id, context->lane);
            reportLaneLoadLocked(effects);
            immediate = true;
        } else {
            queue_.push_back(QueueEntry{context->id, context->key, context->lane, clock_.wallNow(), ++nextSequence_,
                                        context->waiterID, [context](bool granted) {
                                            context->post([context, granted] { afterLane(context, granted); });
                                        }});
            reportLaneLoadLocked(effects);
        }
    }
    run(effects);
    if (immediate) {
        const bool granted = *immediate;
        context->post([context, granted] { afterLane(context, granted); });
    }
}

// Grants one entry per pass until no queued entry has room in its lane. Among those with room the
// lower lane wins, then the lower sequence number, so 4 goes before 7 in one lane. An entry whose
// lane is full is skipped and does not hold up the other lane.
void ArtworkRepository::pumpQueueLocked(Effects& effects) {
    for (;;) {
        auto chosen = queue_.end();
        for (auto entry = queue_.begin(); entry != queue_.end(); ++entry) {
            if (!hasRoomLocked(entry->lane)) continue;
            if (chosen == queue_.end() || entry->lane < chosen->lane ||
                (entry->lane == chosen->lane && entry->sequence < chosen->sequence))
                chosen = entry;
        }
        if (chosen == queue_.end()) return;
        // Moved out before the erase, which ends the iterator; the effects below need its fields.
        QueueEntry entry = std::move(*chosen);
        queue_.erase(chosen);
        // The slot is taken under the lock, before the job hears of it, so the next pass and other
        // threads already count it.
        takeSlotLocked(entry.jobID, entry.lane);
        const auto waited = static_cast<std::int64_t>(clock_.wallNow().secondsSince(entry.enqueuedAt) * 1000.0);
        effects.push_back([this, waited, lane = laneWord(entry.lane),
                           key = stableHexHash(ArtworkCache::fileName(entry.key))] {
            diagnostics_.logSlowQueueWait(waited, lane, key);
        });
        effects.push_back([continuation = std::move(entry.continuation)] { continuation(true); });
    }
}

// Gives back the job's slot and passes it on to the queue under one lock, so no newcomer can take
// it ahead of the entries waiting for it. A job with no granted lane lowers no counter.
void ArtworkRepository::releaseLane(const Uuid& jobID) {
    Effects effects;
    {
        MutexLock lock(mutex_);
        if (const auto granted = grantedLane_.find(jobID); granted != grantedLane_.end()) {
            // The lane that granted the slot, even when the job was promoted since.
            auto& counter = granted->second == ArtworkLane::foreground ? activeForeground_ : activePrefetch_;
            counter = std::max<std::int64_t>(counter - 1, 0);
            grantedLane_.erase(granted);
        }
        pumpQueueLocked(effects);
        reportLaneLoadLocked(effects);
    }
    run(effects);
}

// Runs as a posted step after a stop. The entry may be absent because it is not queued yet or
// because it was already granted or dropped; the id is then kept for acquireLane or afterLane to
// remove.
void ArtworkRepository::dropWaiter(const Uuid& waiterID) {
    Effects effects;
    {
        MutexLock lock(mutex_);
        const auto entry = std::find_if(queue_.begin(), queue_.end(),
                                        [&](const QueueEntry& queued) { return queued.waiterID == waiterID; });
        if (entry != queue_.end()) {
            effects.push_back([continuation = std::move(entry->continuation)] { continuation(false); });
            effects.push_back([this, lane = laneWord(entry->lane)] { diagnostics_.recordDrop(lane); });
            queue_.erase(entry);
        } else {
            cancelledWaiters_.insert(waiterID);
        }
        reportLaneLoadLocked(effects);
    }
    run(effects);
}

// A queued job holds no slot, so no counter changes here. Each dropped continuation is called with
// false, which leads through afterLane to the cancelled outcome.
void ArtworkRepository::dropQueuedEntriesLocked(const Uuid& jobID, Effects& effects) {
    std::vector<QueueEntry> dropped;
    for (auto entry = queue_.begin(); entry != queue_.end();) {
        if (entry->jobID == jobID) {
            dropped.push_back(std::move(*entry));
            entry = queue_.erase(entry);
        } else {
            ++entry;
        }
    }
    if (dropped.empty()) return;
    for (auto& entry : dropped) {
        effects.push_back([continuation = std::move(entry.continuation)] { continuation(false); });
        effects.push_back([this, lane = laneWord(entry.lane)] { diagnostics_.recordDrop(lane); });
    }
    reportLaneLoadLocked(effects);
}

// Moves a job to a more urgent lane; a request that would not raise it, or finds no job, changes
// nothing. Since the lookup also accepts a larger size, promoting 320 can promote a job for 640.
void ArtworkRepository::promote(const Key& key, ArtworkLane lane) {
    Effects effects;
    {
        MutexLock lock(mutex_);
        Job* job = findJobLocked(key);
        if (!job || !(lane < job->lane)) return;
        job->lane = lane;
        const auto entry = std::find_if(queue_.begin(), queue_.end(),
                                        [&](const QueueEntry& queued) { return queued.jobID == job->id; });
        if (entry != queue_.end()) {
            // With its old number the entry goes ahead of those in the new lane that queued after
            // it.
            entry->lane = lane;  // keeps its sequence number
            // The new lane may have a free slot while the old one was full, and no release need
            // follow to start the job.
            pumpQueueLocked(effects);
        }
        reportLaneLoadLocked(effects);
    }
    run(effects);
}

// Counts under the lock and hands the numbers over by value, so the report shows one consistent
// moment. Call it after the change it should show.
void ArtworkRepository::reportLaneLoadLocked(Effects& effects) {
    std::int64_t queuedPrefetch = 0, queuedForeground = 0, subscribers = 0;
    for (const auto& entry : queue_) ++(entry.lane == ArtworkLane::prefetch ? queuedPrefetch : queuedForeground);
    for (const auto& [cover, sizes] : jobs_)
        for (const auto& [size, job] : sizes) subscribers += static_cast<std::int64_t>(job.subscribers.size());
    effects.push_back([this, fg = activeForeground_, queuedForeground, pf = activePrefetch_, queuedPrefetch,
                       subscribers] { diagnostics_.setLaneLoad(fg, queuedForeground, pf, queuedPrefetch, subscribers); });
}

// --- the job's steps ---------------------------------------------------------

void ArtworkRepository::runJob(const std::shared_ptr<JobContext>& context) {
    auto repository = context->repository.lock();
    if (!repository) {
        finishJob(context, ArtworkOutcome{nullptr, cancellation()});
        return;
    }
    repository->acquireLane(context);
}

void ArtworkRepository::afterLane(const std::shared_ptr<JobContext>& context, bool granted) {
    // The wait is over, so a later stop must no longer post a dropWaiter for it.
    context->laneWaitHandler.reset();
    auto repository = context->repository.lock();
    if (!repository) {
        finishJob(context, ArtworkOutcome{nullptr, cancellation()});
        return;
    }
    {
        MutexLock lock(repository->mutex_);
        // A dropWaiter that came too late for the queue may have left this id; removing it keeps
        // the set from collecting ids of waits that have ended.
        repository->cancelledWaiters_.erase(context->waiterID);
    }
    // No slot was taken, so just the tables are cleaned here, and `false` tells fail not to
    // release a lane.
    if (!granted) {
        repository->forgetJob(context->id);
        fail(context, cancellation(), false);
        return;
    }
    repository->markStarted(context->id);
    fetchStart(context);
}

// Runs while the job holds a slot, so each exception goes to fail with started = true, which gives
// the slot back.
void ArtworkRepository::fetchStart(const std::shared_ptr<JobContext>& context) {
    try {
        auto repository = context->repository.lock();
        if (!repository) throw CancellationError();
        const auto stop = context->task->stop.get_token();
        if (stop.stop_requested()) throw CancellationError();
        repository->scheduler_.checkpoint(context->lane == ArtworkLane::foreground ? ResourcePriority::visibleArtwork
                                                                                   : ResourcePriority::nearArtwork,
                                          stop);
        // The stop is checked again because it may have come during the checkpoint; the disk is
        // then not read for nothing.
        if (stop.stop_requested()) throw CancellationError();
        if (auto hit = repository->cache_.diskImage(context->key)) {
            repository->diagnostics_.recordDiskHit();
            repository->diagnostics_.logSlowDecode(hit->decodeMilliseconds, context->diagnosticKey, "stage=disk");
            succeed(context, std::move(hit->image));
            return;
        }
        // Checked after the disk, so a request without a client can still be served from a stored
        // image.
        if (!context->client) throw ArtworkLoadError::noTransport();
        repository->diagnostics_.recordNetworkStarted();
        auto request = context->client->coverArtRequest(context->key.imageID, context->key.pixelSize);
        request.setTimeoutSeconds(context->lane == ArtworkLane::foreground ? kForegroundTimeoutSeconds
                                                                            : kPrefetchTimeoutSeconds);
        context->networkStartedAt = repository->clock_.now();
        repository->transport_.send(std::move(request), context->isArtist, stop,
                                    [context](ArtworkTransport::Result result) {
                                        // The result is posted as a step of its own, so the status
                                        // checks and the store go through the job's poster like
                                        // the steps before.
                                        context->post([context, result = std::move(result)]() mutable {
                                            fetchFinish(context, std::move(result));
                                        });
                                    });
    } catch (...) {
        fail(context, std::current_exception(), true);
    }
}

void ArtworkRepository::fetchFinish(const std::shared_ptr<JobContext>& context, ArtworkTransport::Result result) {
    try {
        auto repository = context->repository.lock();
        if (!repository) throw CancellationError();
        // The transport reports its failure as a value; rethrowing it sends it through the same
        // handler as the errors found here.
        if (result.error) std::rethrow_exception(result.error);
        const auto elapsed = wholeMilliseconds(repository->clock_.now() - context->networkStartedAt);
        if (context->task->stop.stop_requested()) throw CancellationError();
        const int status = result.response.statusCode;
        // A status of 0 is passed on as no status, which describeArtworkError prints as "http(-)".
        // Below, 204 passes the range check and 304 does not.
        if (status == 0) throw ArtworkLoadError::badResponse(std::nullopt);
        if (status < 200 || status > 299) throw ArtworkLoadError::badResponse(status);
        const auto cover = coverOf(context->key);
        ArtworkCache::Stored stored;
        try {
            stored = repository->cache_.store(result.response.body, context->key);
        } catch (const ArtworkPlaceholderError&) {
            // The store rejected the body as a placeholder, so the cover itself is marked missing
            // and later requests for it end in image() without the network.
            repository->cache_.markMissing(cover);
            repository->diagnostics_.recordMissingCover();
            throw ArtworkLoadError::missing();
        }
        repository->cache_.clearMissing(cover);
        repository->diagnostics_.logSlowNetwork(elapsed, static_cast<std::int64_t>(result.response.body.size()),
                                                laneWord(context->lane), context->diagnosticKey);
        {
            MutexLock lock(repository->mutex_);
            // A success ends the back-off for this key; otherwise its entry would stay until the
            // table is cleared.
            repository->retryNotBefore_.erase(context->key);
        }
        succeed(context, std::move(stored.image));
    } catch (...) {
        fail(context, std::current_exception(), true);
    }
}

// The job is forgotten before its waiters are called. If it were still in the table, finishJob's
// release of the last consumer would look like an abandoned job, ask for a stop and record a
// cancel.
void ArtworkRepository::succeed(const std::shared_ptr<JobContext>& context, ArtworkImageRef image) {
    if (auto repository = context->repository.lock()) {
        repository->releaseLane(context->id);
        repository->forgetJob(context->id);
    }
    finishJob(context, ArtworkOutcome{std::move(image), nullptr});
}

void ArtworkRepository::fail(const std::shared_ptr<JobContext>& context, std::exception_ptr error, bool started) {
    auto repository = context->repository.lock();
    if (!repository) {
        finishJob(context, ArtworkOutcome{nullptr, cancellation()});
        return;
    }
    if (started) {
        repository->releaseLane(context->id);
        repository->forgetJob(context->id);
    }
    // Once a stop was requested, whatever error the steps ended with counts as a cancellation, so
    // a transfer broken off by the stop sets no back-off.
    const bool wasCancelled = context->task->stop.stop_requested();
    const bool asCancellation = repository->handleFetchFailure(error, context->key, context->lane, started,
                                                               context->diagnosticKey, wasCancelled);
    finishJob(context, ArtworkOutcome{nullptr, asCancellation ? cancellation() : error});
}

// The outcome is set and the list taken under one lock, then the completions run without it, so
// they may call image() again.
void ArtworkRepository::finishJob(const std::shared_ptr<JobContext>& context, const ArtworkOutcome& outcome) {
    std::vector<std::pair<ArtworkConsumer, ArtworkCompletion>> waiters;
    {
        MutexLock lock(context->task->mutex);
        context->task->outcome = outcome;
        waiters.swap(context->task->waiters);
    }
    auto repository = context->repository.lock();
    for (auto& [consumer, done] : waiters) {
        // Before the completion, for the same reason as in awaitJob: it may register this consumer
        // for a new job.
        if (repository) repository->releaseConsumer(consumer);
        done(outcome);
    }
}

// Returns true when the waiters should see a cancellation instead of the error. A cancellation
// marks nothing missing and sets no back-off, so the image can be requested again at once.
bool ArtworkRepository::handleFetchFailure(const std::exception_ptr& error, const Key& key, ArtworkLane lane,
                                           bool started, const std::string& diagnosticKey, bool wasCancelled) {
    bool isCancellation = wasCancelled;
    const ArtworkLoadError* loadError = nullptr;
    std::optional<ArtworkLoadError> caught;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        isCancellation = true;
    } catch (const http::HttpError& transfer) {
        if (transfer.code() == http::URLErrorCode::cancelled) isCancellation = true;
    } catch (const ArtworkLoadError& load) {
        // Copied, because the caught reference ends with its handler and the checks below still
        // need the error.
        caught = load;
        loadError = &*caught;
    } catch (...) {
    }
    if (isCancellation) {
        if (started) diagnostics_.recordCancel(laneWord(lane));
        return true;
    }
    // Having no client says nothing about the cover, so a later request with one must not be held
    // back.
    if (loadError && loadError->errorCase() == ArtworkLoadError::Case::noTransport) return false;
    // A 404 or 410 marks the cover missing and sets no back-off; a 503 goes on to the back-off
    // below and is logged as "http(503)".
    if (loadError && loadError->errorCase() == ArtworkLoadError::Case::badResponse &&
        (loadError->status() == 404 || loadError->status() == 410)) {
        cache_.markMissing(coverOf(key));
        diagnostics_.recordMissingCover();
        return false;
    }
    {
        MutexLock lock(mutex_);
        retryNotBefore_[key] = clock_.wallNow().addingSeconds(kRetryBackoffSeconds);
        // Passing the bound empties the whole table, the entry just added included, so those keys
        // may be tried again at once.
        if (retryNotBefore_.size() > kRetryMapBound) retryNotBefore_.clear();
    }
    diagnostics_.logFailure(laneWord(lane), diagnosticKey, describeArtworkError(error));
    return false;
}

// --- inspection --------------------------------------------------------------

ArtworkRepository::JobInfo ArtworkRepository::infoOf(const Job& job) {
    return JobInfo{job.id, job.key, job.lane, job.subscribers.size(), job.started};
}

std::vector<ArtworkRepository::JobInfo> ArtworkRepository::allJobs() const {
    MutexLock lock(mutex_);
    std::vector<JobInfo> all;
    for (const auto& [cover, sizes] : jobs_)
        for (const auto& [size, job] : sizes) all.push_back(infoOf(job));
    return all;
}

// Finds a job as image() does, so asking for 320 may return the job for 640; compare the key in
// the result when the size matters.
std::optional<ArtworkRepository::JobInfo> ArtworkRepository::job(const Key& key) const {
    MutexLock lock(mutex_);
    if (const Job* found = findJobLocked(key)) return infoOf(*found);
    return std::nullopt;
}

// Entries come in the order they were queued, which is not the order of grants: that goes by lane
// first.
std::vector<ArtworkRepository::QueueInfo> ArtworkRepository::queue() const {
    MutexLock lock(mutex_);
    std::vector<QueueInfo> entries;
    for (const auto& entry : queue_) entries.push_back(QueueInfo{entry.jobID, entry.lane, entry.sequence});
    return entries;
}

std::int64_t ArtworkRepository::activeForeground() const {
    MutexLock lock(mutex_);
    return activeForeground_;
}

std::int64_t ArtworkRepository::activePrefetch() const {
    MutexLock lock(mutex_);
    return activePrefetch_;
}

// Counts back-offs that have run out as well, since image() compares the time but removes no
// entry.
std::size_t ArtworkRepository::retryEntries() const {
    MutexLock lock(mutex_);
    return retryNotBefore_.size();
}

// Can exceed the number of jobs in allJobs(): a superseded job leaves the table at once but stays
// in the index until its task ends.
std::size_t ArtworkRepository::trackedJobIDs() const {
    MutexLock lock(mutex_);
    return jobIndex_.size();
}

// --- failure text ------------------------------------------------------------

std::string describeArtworkError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const http::HttpError& transfer) {
        return "URLError(" + std::to_string(transfer.codeNumber()) + ")";
    } catch (const ArtworkLoadError& load) {
        switch (load.errorCase()) {
            case ArtworkLoadError::Case::badResponse:
                return "http(" + (load.status() ? std::to_string(*load.status()) : std::string("-")) + ")";
            case ArtworkLoadError::Case::noTransport: return "noTransport";
            case ArtworkLoadError::Case::retryDeferred: return "retryDeferred";
            case ArtworkLoadError::Case::missing: return "missing";
        }
    } catch (const ArtworkCacheError&) {
        return "invalidImage";
    } catch (const ArtworkPlaceholderError&) {
        return "noCover";
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
    }
    // Reached for exceptions that match no handler above with a text, such as a thrown int.
    return "unknown";
}

}  // namespace nadrel

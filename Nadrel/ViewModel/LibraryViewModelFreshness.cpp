// Freshness checks and what their outcomes change: sessions, synced
// catalogues, deferred rechecks while the server scans, and the follow-up
// work after a session or a sync.
#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include "Nadrel/Artwork/ArtworkDiagnostics.hpp"
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Services/Favorites/FavoritesRepository.hpp"
#include "Nadrel/Services/Writeback/WritebackFlusher.hpp"
#include "Nadrel/Services/Writeback/WritebackOutbox.hpp"
#include "Nadrel/Sync/LibrarySyncCancellation.hpp"
#include "Platform/Errors/Error.hpp"

namespace nadrel {

namespace {

std::string triggerName(LibraryRefreshTrigger trigger) { return std::string(rawValue(trigger)); }

bool isIdle(const LibraryFreshnessDecision& decision, LibraryFreshnessDecision::IdleReason reason) {
    return decision == LibraryFreshnessDecision::idle(reason);
}

}  // namespace

std::string LibraryViewModel::statusText(std::int64_t albumCount, const ServerCapabilities& capabilities) const {
    return std::to_string(albumCount) + " albums · Navidrome " + capabilities.serverVersion.value_or("connected");
}

bool LibraryViewModel::showStoppedSync(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const LibraryRepository::SyncError& stopped) {
        publish(syncState_, stopped.description(), Field::syncState);
        return true;
    } catch (...) {
        return false;
    }
}

std::string LibraryViewModel::logFreshnessOutcome(const FreshnessOutcome& outcome) {
    std::string line = "trigger=" + triggerName(outcome.trigger) + " " + outcome.decision.description() + " ";
    if (!outcome.scan) {
        line += "scan=unavailable";
    } else {
        line += std::string("scanning=") + (outcome.scan->isScanning ? "true" : "false") + " count=" +
                (outcome.scan->songCount ? std::to_string(*outcome.scan->songCount) : "absent") +
                " lastScan=" + (outcome.scan->lastScan ? "published" : "absent");
    }
    line += std::string(" session=") + (outcome.session ? "installed" : "none");
    line += std::string(" committed=") + (outcome.committed ? "true" : "false");
    line += " ms=" + std::to_string(outcome.durationMilliseconds);
    return line;
}

void LibraryViewModel::refresh(LibraryRefreshTrigger trigger, Done done) {
    // Nothing is checked before the launch has ended, nor while a
    // disconnect takes the connection apart.
    if (!hasFinishedInitialRead_ || isDisconnecting_) {
        if (done) done();
        return;
    }
    runFreshness(trigger, std::nullopt,
                 [weakSelf = weak(), trigger, done = std::move(done)](std::optional<FreshnessOutcome>,
                                                                      std::exception_ptr error) {
                     if (error) {
                         const NadrelUserFacingError failure(error);
                         runtimeLog("freshness", "trigger=" + triggerName(trigger) +
                                                     " state=failed code=" + failure.diagnosticCode);
                         if (auto self = weakSelf.lock()) self->showStoppedSync(error);
                     }
                     if (done) done();
                 });
}

void LibraryViewModel::runFreshness(LibraryRefreshTrigger trigger, std::optional<SavedConnection> savedConnection,
                                    FreshnessDone done) {
    publish(syncProgress_, std::nullopt, Field::syncProgress);
    auto cancellation = std::make_shared<LibrarySyncCancellation>();
    syncCancellation_ = cancellation;
    const auto runID = nextFreshnessRunID_++;
    const auto epoch = connectionEpoch_;
    ViewModelTask task;
    freshnessRuns_.emplace(runID, task);

    // The coordinator delivers progress on the main thread and waits for it.
    LibrarySyncCoordinator::ProgressCallback progress = [weakSelf = weak(), epoch](
                                                            const LibraryRepository::SyncProgress& value) {
        auto self = weakSelf.lock();
        if (!self || self->connectionEpoch_ != epoch) return;
        self->publish(self->syncProgress_, value, Field::syncProgress);
        self->publish(self->syncState_, "Syncing " + std::to_string(value.stagedAlbumCount) + " albums…",
                      Field::syncState);
    };
    background(
        task.token(),
        [coordinator = syncCoordinator_, trigger, savedConnection = std::move(savedConnection),
         rechecks = deferredScanRechecks_, cancellation, progress](std::stop_token stop) {
            return coordinator->checkFreshness(trigger, savedConnection, rechecks, cancellation, progress, stop);
        },
        [runID, epoch, trigger, cancellation, done = std::move(done)](LibraryViewModel& self,
                                                                       Outcome<FreshnessOutcome> outcome) mutable {
            if (self.connectionEpoch_ != epoch) {
                // The connection this check ran for was taken down meanwhile:
                // what it found no longer belongs to the window.
                runtimeLog("freshness", "trigger=" + triggerName(trigger) + " state=stale");
                self.endFreshnessRun(runID, cancellation);
                done(std::nullopt, std::make_exception_ptr(CancellationError()));
                return;
            }
            if (outcome.error) {
                self.endFreshnessRun(runID, cancellation);
                done(std::nullopt, outcome.error);
                return;
            }
            runtimeLog("freshness", logFreshnessOutcome(*outcome.value));
            auto result = std::make_shared<FreshnessOutcome>(std::move(*outcome.value));
            self.applyFreshnessOutcome(*result, [weakSelf = self.weak(), runID, cancellation, result,
                                                 done = std::move(done)] {
                if (auto me = weakSelf.lock()) me->endFreshnessRun(runID, cancellation);
                done(*result, nullptr);
            });
        });
}

void LibraryViewModel::endFreshnessRun(std::uint64_t runID, const std::shared_ptr<LibrarySyncCancellation>& cancellation) {
    if (syncCancellation_ == cancellation) syncCancellation_.reset();
    publish(syncProgress_, std::nullopt, Field::syncProgress);
    freshnessRuns_.erase(runID);
    if (freshnessRuns_.empty()) {
        auto waiters = std::move(freshnessIdleWaiters_);
        freshnessIdleWaiters_.clear();
        for (auto& waiter : waiters)
            if (waiter) waiter();
    }
}

void LibraryViewModel::whenNoFreshnessRuns(Done done) {
    if (freshnessRuns_.empty()) {
        done();
        return;
    }
    freshnessIdleWaiters_.push_back(std::move(done));
}

void LibraryViewModel::applyFreshnessOutcome(const FreshnessOutcome& outcome, Done done) {
    using IdleReason = LibraryFreshnessDecision::IdleReason;
    if (!isIdle(outcome.decision, IdleReason::serverScanning)) deferredScanRechecks_ = 0;
    auto followUp = [weakSelf = weak(), followUp = outcome.followUp, done = std::move(done)] {
        if (auto self = weakSelf.lock()) {
            if (followUp.kind == FreshnessOutcome::FollowUp::Kind::recheckScanning)
                self->scheduleDeferredFreshness(followUp.afterSeconds);
        }
        if (done) done();
    };
    if (outcome.committed) {
        applySyncResult(*outcome.committed, std::move(followUp));
        return;
    }
    if (outcome.session) {
        const auto session = *outcome.session;
        installSession(session);
        onMain([session](LibraryViewModel& self) { self.afterSync(session, false); });
        publishLibraryAvailability(false, LibraryAvailability::empty());
        publish(syncState_, statusText(publishedAlbumCount(), session.capabilities), Field::syncState);
        publish(syncProgress_, std::nullopt, Field::syncProgress);
    }
    followUp();
}

void LibraryViewModel::applySyncResult(const SyncResult& result, Done done) {
    installSession(result);
    const auto epoch = connectionEpoch_;
    reloadLocalPresentation(false, [weakSelf = weak(), result, epoch, done = std::move(done)] {
        auto self = weakSelf.lock();
        if (self && self->connectionEpoch_ == epoch) {
            self->publishLibraryAvailability(false, LibraryAvailability::empty());
            self->publish(self->syncState_, self->statusText(self->publishedAlbumCount(), result.capabilities),
                          Field::syncState);
            self->publish(self->syncProgress_, std::nullopt, Field::syncProgress);
            self->onMain([result](LibraryViewModel& me) { me.afterSync(result, true); });
        }
        if (done) done();
    });
}

void LibraryViewModel::installSession(const SyncResult& result) {
    const bool sameServer = activeServer_ && activeServer_->id == result.server.id;
    // Another server's client serves nothing from now on.
    if (activeServer_ && !sameServer) playback_->forgetConnection();
    activeServer_ = result.server;
    publish(streamingPolicy_, result.streamingPolicy, Field::streamingPolicy);
    playback_->setStreamingPolicy(result.streamingPolicy);
    playback_->setConfiguredPublicClient(result.publicClient);
    client_ = result.client;
    // Play after a failure, a skip or a wake plays with this connection.
    playback_->useConnection(result.client, result.capabilities);
    publish(artworkGeneration_, artworkGeneration_ + 1, Field::artworkGeneration);
    artworkDiagnostics_->logGeneration(artworkGeneration_, "transport-installed");
    publish(serverCapabilities_, result.capabilities, Field::serverCapabilities);
    publish(capabilityRegistry_, ServerCapabilityRegistry{result.capabilities}, Field::capabilityRegistry);
    runtimeLog("capabilities", capabilityRegistry_ ? capabilityRegistry_->logDescription() : "unavailable");
    if (!sameServer) rerunSearchIfNeeded();
}

void LibraryViewModel::scheduleDeferredFreshness(double delaySeconds) {
    if (deferredFreshnessTask_) return;
    ++deferredScanRechecks_;
    deferredFreshnessTask_ = after(Clock::fromSeconds(delaySeconds), [](LibraryViewModel& self) {
        self.deferredFreshnessTask_.reset();
        self.refresh(LibraryRefreshTrigger::deferred);
    });
}

struct LibraryViewModel::AfterSyncRun {
    SyncResult result;
    bool committed = false;
    std::uint64_t epoch = 0;
    Done done;
};

void LibraryViewModel::afterSync(const SyncResult& result, bool committed, Done done) {
    auto run = std::make_shared<AfterSyncRun>(AfterSyncRun{result, committed, connectionEpoch_, std::move(done)});
    afterSyncStep(run, committed ? 2 : 3);
}

void LibraryViewModel::afterSyncStep(const std::shared_ptr<AfterSyncRun>& run, int step) {
    auto next = [weakSelf = weak(), run, step] {
        if (auto self = weakSelf.lock()) {
            self->afterSyncStep(run, step + 1);
        } else if (auto done = std::move(run->done)) {
            done();
        }
    };
    if (connectionEpoch_ != run->epoch) {
        // A disconnect took this server away: its follow-up work must not
        // reach the new state.
        runtimeLog("freshness", "after-sync=stale server=" + run->result.server.id);
        step = 7;
    }
    const auto& serverID = run->result.server.id;
    switch (step) {
        case 2:
            rebuildDerivedAndPublish(serverID, presentation_ ? presentation_->catalogRevision() : 0, std::move(next));
            return;
        case 3:
            if (!favoritesRepository_) break;
            background(
                {},
                [repository = favoritesRepository_, serverID, client = run->result.client](std::stop_token stop) {
                    repository->flusher().flush(serverID, client, repository->outbox(), stop);
                    return true;
                },
                [next = std::move(next)](LibraryViewModel&, Outcome<bool>) { next(); });
            return;
        case 4:
            if (!favoritesRepository_) break;
            background(
                {},
                [repository = favoritesRepository_, serverID, client = run->result.client](std::stop_token stop) {
                    return repository->refresh(serverID, client, stop);
                },
                [run, next = std::move(next)](LibraryViewModel& self, Outcome<StarredIdentifiers> starred) {
                    if (starred.value && self.connectionEpoch_ == run->epoch) {
                        ++self.favoritesRevision_;
                        self.publish(self.favoriteAlbumIDs_, std::move(starred.value->albumIDs),
                                     Field::favoriteAlbumIDs);
                        self.publish(self.favoriteArtistIDs_, std::move(starred.value->artistIDs),
                                     Field::favoriteArtistIDs);
                    }
                    next();
                });
            return;
        case 5:
            refreshOfflineState(std::move(next));
            return;
        case 6:
            resumeInterruptedDownloads(std::move(next));
            return;
        default:
            if (auto done = std::move(run->done)) done();
            return;
    }
    next();
}

}  // namespace nadrel

// Server switch, disconnect, manual refresh and the streaming policy.
#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Server/ConnectionStore.hpp"
#include "Nadrel/Sync/LibrarySyncCancellation.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Settings/Settings.hpp"

namespace nadrel {

void LibraryViewModel::setStreamingPolicy(sorvan::SVStreamingPolicy policy, Done done) {
    publish(streamingPolicy_, policy, Field::streamingPolicy);
    // The next delivery uses it; a stream already playing is not restarted.
    playback_->setStreamingPolicy(policy);
    if (!activeServer_) {
        if (done) done();
        return;
    }
    background(
        {},
        [connections = connections_, policy, serverID = activeServer_->id](std::stop_token) {
            connections->saveStreamingPolicy(policy, serverID);
            return true;
        },
        [done = std::move(done)](LibraryViewModel& self, Outcome<bool> outcome) {
            if (outcome.error)
                self.publish(self.errorMessage_,
                             NadrelUserFacingError(NadrelUserFacingError::classify(outcome.error)),
                             Field::errorMessage);
            if (done) done();
        });
}

void LibraryViewModel::manualRefresh(Done done) {
    if (isDisconnecting_) {
        // A check now could still find the connection being removed; the
        // refresh runs against what the disconnect leaves.
        afterDisconnect_.push_back([weakSelf = weak(), done = std::move(done)]() mutable {
            if (auto self = weakSelf.lock()) {
                self->manualRefresh(std::move(done));
            } else if (done) {
                done();
            }
        });
        return;
    }
    const auto epoch = connectionEpoch_;
    runFreshness(LibraryRefreshTrigger::manual, std::nullopt,
                 [weakSelf = weak(), epoch, done = std::move(done)](std::optional<FreshnessOutcome> outcome,
                                                                    std::exception_ptr error) {
                     auto self = weakSelf.lock();
                     // A check that a disconnect overtook has nothing left to say.
                     if (self && self->connectionEpoch_ == epoch) {
                         using IdleReason = LibraryFreshnessDecision::IdleReason;
                         if (error) {
                             self->publish(self->errorMessage_, NadrelUserFacingError(error), Field::errorMessage);
                             self->showStoppedSync(error);
                         } else if (outcome->decision == LibraryFreshnessDecision::idle(IdleReason::serverScanning)) {
                             self->publish(self->syncState_,
                                           std::string("Navidrome is scanning the library. Nadrel will sync when it "
                                                       "finishes."),
                                           Field::syncState);
                         } else if (outcome->decision == LibraryFreshnessDecision::idle(IdleReason::noSavedServer)) {
                             const auto& texts = NadrelLocalizationState::shared();
                             self->publish(self->errorMessage_,
                                           logicError("noSavedServer",
                                                      std::string(texts.text(NadrelText::errorConnectionTitle)),
                                                      std::string(texts.text(NadrelText::connectFirstToPlay))),
                                           Field::errorMessage);
                         }
                     }
                     if (done) done();
                 });
}

void LibraryViewModel::disconnect(Done done) {
    // Stop the running checks first (the flag for the sync, the token for
    // the rest) and raise the epoch, so that nothing they still deliver is
    // applied; then wait for them to end before the connection is taken
    // apart, so a check cannot save the server again or commit its rows
    // after the index was cleared.
    if (syncCancellation_) syncCancellation_->cancel();
    for (auto& [runID, task] : freshnessRuns_) task.cancel();
    ++connectionEpoch_;
    isDisconnecting_ = true;
    if (deferredFreshnessTask_) deferredFreshnessTask_->cancel();
    deferredFreshnessTask_.reset();
    deferredScanRechecks_ = 0;

    whenNoFreshnessRuns([weakSelf = weak(), done = std::move(done)]() mutable {
        auto self = weakSelf.lock();
        if (!self) {
            if (done) done();
            return;
        }
        std::optional<std::string> serverID;
        if (self->activeServer_) serverID = self->activeServer_->id;
        self->settings_.remove(kActiveServerIdentityKey);
        self->background(
            {},
            [connections = self->connections_, repository = self->repository_, serverID](std::stop_token) {
                connections->clear();
                if (serverID) {
                    connections->forget(*serverID);
                    repository->clearServerIndex(*serverID);
                }
                return true;
            },
            [serverID, done = std::move(done)](LibraryViewModel& me, Outcome<bool>) mutable {
                me.activeServer_.reset();
                me.client_.reset();
                me.publish(me.capabilityRegistry_, std::nullopt, Field::capabilityRegistry);
                me.publish(me.serverCapabilities_, std::nullopt, Field::serverCapabilities);
                // Playback lets go of the forgotten client and credentials too:
                // a stream stops where it is, and nothing plays with them again.
                me.playback_->forgetConnection();
                me.artistArtworkAttempted_.clear();
                me.artistArtworkQueue_.clear();
                me.reloadLocalPresentation(false, [weakSelf = me.weak(), serverID, done = std::move(done)] {
                    if (auto vm = weakSelf.lock()) {
                        vm->publish(vm->availability_, LibraryAvailability::empty(), Field::availability);
                        vm->publish(vm->syncState_, std::string("Not connected"), Field::syncState);
                        vm->publish(vm->selectedAlbum_, std::nullopt, Field::selectedAlbum);
                        vm->publish(vm->selectedArtist_, std::nullopt, Field::selectedArtist);
                        vm->isDisconnecting_ = false;
                        runtimeLog("library",
                                   "disconnect server=" + serverID.value_or("none") + " index=cleared offline=kept");
                        auto waiting = std::move(vm->afterDisconnect_);
                        vm->afterDisconnect_.clear();
                        for (auto& next : waiting) next();
                    }
                    if (done) done();
                });
            });
    });
}

}  // namespace nadrel

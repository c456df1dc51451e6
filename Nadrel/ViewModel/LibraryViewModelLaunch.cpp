// Launch and the local presentation: the window opens on the local index
// first and talks to the server second.
#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Server/ConnectionStore.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Settings/Settings.hpp"

#include <algorithm>
#include <utility>

namespace nadrel {

// Joins the two background jobs of one launch. The saved connection load and the local read each
// set their own flag and look at the other's, so whichever ends second starts
// launchWithSavedConnection, and it starts once. The callbacks share the state through a
// shared_ptr, which lets it live as long as the slower of them.
struct LibraryViewModel::LaunchState {
    Done done;
    // The value of connectionEpoch_ when the launch began. If it was 4 then and is 5 when the
    // server check returns, the connection changed in between and the result is not shown.
    std::uint64_t epoch = 0;
    bool localReadDone = false;
    bool savedLoadDone = false;
    // Empty while the load still runs, when it found no connection and when it failed. Read it
    // only after savedLoadDone is set and savedLoadError has been ruled out.
    std::optional<SavedConnection> saved;
    std::exception_ptr savedLoadError;
    /// The server whose stored favourites the launch has published.
    std::optional<std::string> favoritesServerID;
};

namespace {

// An exception_ptr hides its type, so the error is thrown again and sorted by the catch clauses.
// The pointer must not be null, because std::rethrow_exception requires a stored exception; the
// same holds for the two helpers like it below.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Text for the log only. Something thrown that is not a std::exception has no what(), hence the
// fixed words.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The check reached no route of the server: its probe went unanswered, or it
// did not ask because the server failed to answer just before. Such a check
// changes nothing else, so without this the status would keep saying that
// the server is being checked for as long as the program runs.
bool noRouteAnswered(const LibrarySyncCoordinator::FreshnessOutcome& outcome) {
    using IdleReason = LibraryFreshnessDecision::IdleReason;
    // All three results must be absent as well as the reason matching. An idle decision for
    // another reason means the check got further, and the launch then takes its ordinary branch.
    return !outcome.session && !outcome.committed && !outcome.scan &&
           (outcome.decision == LibraryFreshnessDecision::idle(IdleReason::probeUnavailable) ||
            outcome.decision == LibraryFreshnessDecision::idle(IdleReason::backingOff));
}

// True only for a database error that reports corruption. Other database errors and foreign
// exceptions give false, so launchCheckIndex leaves the file where it is.
bool isCorruptIndex(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const LibraryDatabase::DatabaseError& e) {
        return e.isCorruption();
    } catch (...) {
        return false;
    }
}

}  // namespace

// Albums on hand win over the state passed in: a caller giving connectionFailed still gets
// showingLibrary while there is something to show. The state in otherwise is used only for an
// empty library.
void LibraryViewModel::publishLibraryAvailability(bool localOnly, LibraryAvailability otherwise) {
    publish(availability_, hasAlbums() ? LibraryAvailability::showingLibrary(localOnly) : otherwise,
            Field::availability);
}

// Starts the saved connection load and the first local read side by side, then leaves the rest to
// their callbacks. The caller's done is kept in the launch state and called by launchFinish,
// whichever way the launch ends while the view model lives.
void LibraryViewModel::bootstrap(Done done) {
    logVerbose("performance", "app-init=local-presentation-start");
    publish(availability_, LibraryAvailability::loading(), Field::availability);

    // The stored identity scopes the first local read to its server before the full connection has
    // loaded. It is provisional: launchWithSavedConnection replaces it with the loaded server, or
    // resets it when the load failed.
    if (auto identity = ConnectionStore::loadActiveServerIdentity(settings_)) {
        activeServer_ = std::move(identity);
        logVerbose("performance", "bootstrap-server=restored");
    } else {
        logVerbose("performance", "bootstrap-server=absent");
    }

    auto launch = std::make_shared<LaunchState>();
    launch->done = std::move(done);
    launch->epoch = connectionEpoch_;

    // The saved connection loads while the index is read.
    background(
        {}, [coordinator = syncCoordinator_](std::stop_token) { return coordinator->loadSavedConnection(); },
        [launch](LibraryViewModel& self, Outcome<std::optional<SavedConnection>> outcome) {
            launch->savedLoadDone = true;
            if (outcome.error)
                launch->savedLoadError = outcome.error;
            else
                launch->saved = std::move(*outcome.value);
            // If the local read is still running, nothing happens here and launchAfterLocalRead
            // makes the same check from its side.
            if (launch->localReadDone) self.launchWithSavedConnection(launch);
        });

    // The first read leaves the knowledge out, and launchAfterLocalRead asks for it in a second
    // one. The weak pointer keeps a pending read from holding the view model alive.
    reloadLocalPresentation(false, [weakSelf = weak(), launch] {
        if (auto self = weakSelf.lock()) self->launchAfterLocalRead(launch);
    });
}

// Runs after a failed local read too, since reloadLocalPresentation calls its callback in each
// case. Without albums the availability stays at loading, because the saved connection has not
// been acted on yet.
void LibraryViewModel::launchAfterLocalRead(const std::shared_ptr<LaunchState>& launch) {
    publishLibraryAvailability(true, LibraryAvailability::loading());
    logVerbose("performance", "local-presentation=published revision=" +
                                  std::to_string(presentation_ ? presentation_->catalogRevision() : 0) +
                                  " serverScoped=" + (activeServer_ ? "true" : "false"));
    // This read asks for a higher revision than the first, for instance 2 after 1, so
    // replacePresentation accepts it over the snapshot already shown.
    onMain([](LibraryViewModel& self) { self.reloadLocalPresentation(true); });
    onMain([](LibraryViewModel& self) { self.refreshOfflineState(); });
    // Favourites live in their own file: they show with the local albums,
    // before (and without) any answer from the server.
    if (activeServer_) {
        // Remembered so that launchWithSavedConnection publishes the favourites again only if the
        // saved connection names another server.
        launch->favoritesServerID = activeServer_->id;
        publishLocalFavorites();
    }
    launch->localReadDone = true;
    if (launch->savedLoadDone) launchWithSavedConnection(launch);
}

// Goes on to next at once when the index is usable, or after the quarantine when it is not. Both
// conditions are needed: an error message alone may come from a read that failed for a passing
// reason.
void LibraryViewModel::launchCheckIndex(const std::shared_ptr<LaunchState>&, Done next) {
    // Only a damaged file is set aside: a busy index or a failing knowledge
    // store is a passing condition, and quarantining for it would drop the
    // user's tag overrides with the file.
    if (!errorMessage_ || !localReadCorrupt_) {
        next();
        return;
    }
    background(
        {},
        [database = repository_->database()](std::stop_token) {
            database->quarantineAndReopen();
            return true;
        },
        [next = std::move(next)](LibraryViewModel& self, Outcome<bool>) {
            // A failed quarantine leaves the index closed; the launch goes on.
            self.localReadCorrupt_ = false;
            // Builds asked for before read the file set aside.
            self.presentationShown_ = self.presentationAsked_;
            self.publish(self.presentation_, std::nullopt, Field::presentation);
            NadrelUserFacingError error(NadrelUserFacingError::Kind::libraryCorrupt);
            runtimeLog("library", "cache=quarantined code=" + error.diagnosticCode);
            self.publish(self.errorMessage_, std::move(error), Field::errorMessage);
            next();
        });
}

// Takes one of three ways: the saved settings could not be read, there is no saved connection, or
// there is one and its server is checked. The index is examined only in the last two, before any
// status text that depends on having albums is chosen.
void LibraryViewModel::launchWithSavedConnection(const std::shared_ptr<LaunchState>& launch) {
    if (launch->savedLoadError) {
        // The stored identity goes as well, otherwise the next bootstrap would again restore a
        // server whose connection could not be read.
        settings_.remove(kActiveServerIdentityKey);
        activeServer_.reset();
        NadrelUserFacingError error(NadrelUserFacingError::Kind::libraryRead);
        runtimeLog("library", "saved-settings=unreadable code=" + error.diagnosticCode +
                                  " underlying=" + describe(launch->savedLoadError));
        publish(errorMessage_, std::move(error), Field::errorMessage);
        publish(syncState_, std::string("Connect a Navidrome server to continue."), Field::syncState);
        publishLibraryAvailability(true, LibraryAvailability::connectionFailed());
        launchFinish(launch);
        return;
    }
    launchCheckIndex(launch, [weakSelf = weak(), launch] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (!launch->saved) {
            self->settings_.remove(kActiveServerIdentityKey);
            self->publish(self->syncState_,
                          std::string(self->hasAlbums() ? "Showing local library"
                                                        : "Connect a Navidrome server to build your library."),
                          Field::syncState);
            self->publishLibraryAvailability(true, LibraryAvailability::empty());
            self->launchFinish(launch);
            return;
        }
        const SavedConnection saved = *launch->saved;
        self->activeServer_ = saved.server;
        // An empty optional differs from every string, so a launch that restored no identity
        // publishes its favourites here for the first time. With the same server in both places
        // the second read is spared.
        if (launch->favoritesServerID != saved.server.id) {
            launch->favoritesServerID = saved.server.id;
            self->publishLocalFavorites();
        }
        try {
            const auto text = json::dump(json::encode(saved.server));
            self->settings_.set(kActiveServerIdentityKey, std::vector<std::uint8_t>(text.begin(), text.end()));
        } catch (...) {
            // The identity only lets the next launch show the library early.
        }
        self->publish(self->streamingPolicy_, saved.streamingPolicy, Field::streamingPolicy);
        // Playback gets the policy that was just published, and gets it before the server check
        // starts, so it does not wait for an answer.
        self->playback_->setStreamingPolicy(saved.streamingPolicy);
        // A reference into the local copy of the connection. The callback below captures it by
        // value and so holds its own string after this function has returned.
        const auto& name = saved.server.displayName;
        self->publish(self->syncState_,
                      self->hasAlbums() ? "Showing local library · checking " + name + "…" : "Checking " + name + "…",
                      Field::syncState);
        // The callback gets an outcome or an error. It tells apart a check no route answered, any
        // other outcome, a cancellation and a failure; only the first and the last report that the
        // server could not be checked.
        self->runFreshness(
            LibraryRefreshTrigger::launch, saved,
            [weakSelf, launch, name](std::optional<FreshnessOutcome> outcome, std::exception_ptr error) {
                auto me = weakSelf.lock();
                if (!me) return;
                if (me->connectionEpoch_ != launch->epoch) {
                    // A disconnect ended this launch's connection; its state stands.
                    me->launchFinish(launch);
                    return;
                }
                // Captures by reference, which holds because it is called only inside this
                // callback. When showStoppedSync returns true the status text is left alone, and
                // only the availability is settled.
                const auto showFailedCheck = [&] {
                    // A sync the program stopped had an answer, and says what it was.
                    if (!me->showStoppedSync(error))
                        me->publish(me->syncState_,
                                    me->hasAlbums() ? "Showing local library · " + name + " did not answer"
                                                    : "Could not refresh " + name,
                                    Field::syncState);
                    me->publishLibraryAvailability(true, LibraryAvailability::connectionFailed());
                };
                if (outcome && noRouteAnswered(*outcome)) {
                    showFailedCheck();
                } else if (outcome) {
                    // Only a state still at loading is replaced. An availability published while
                    // the check ran is newer and is kept.
                    if (me->availability_ == LibraryAvailability::loading())
                        me->publish(me->availability_, LibraryAvailability::showingLibrary(true), Field::availability);
                } else if (isCancellation(error)) {
                    // A cancellation is no failure: the status text changes, but no error message
                    // is published and nothing is logged.
                    me->publish(me->syncState_,
                                std::string(me->hasAlbums() ? "Showing local library" : "Sync cancelled"),
                                Field::syncState);
                    me->publishLibraryAvailability(true, LibraryAvailability::loading());
                } else {
                    const NadrelUserFacingError failure(error);
                    // The failure goes to the log and the status text. errorMessage_ is not
                    // touched here, so a message from the local read or the quarantine stays
                    // visible.
                    runtimeLog("freshness", "trigger=launch state=failed code=" + failure.diagnosticCode);
                    showFailedCheck();
                }
                me->launchFinish(launch);
            });
    });
}

// The flag is set before the callback runs, so the callback already sees the initial read as
// finished. Moving the callback out first lets what it captured go when this call returns, though
// other callbacks may still hold the launch state.
void LibraryViewModel::launchFinish(const std::shared_ptr<LaunchState>& launch) {
    hasFinishedInitialRead_ = true;
    if (auto done = std::move(launch->done)) done();
}

// Gate for each built snapshot; returns whether it was shown. Builds can finish out of order, and
// an equal revision is refused too: after {3, 0} the build {3, 1} is accepted, but a second {3, 1}
// is not.
bool LibraryViewModel::replacePresentation(LibraryPresentationSnapshot next) {
    const PresentationRevisions revisions{next.catalogRevision(), next.presentationRevision()};
    if (revisions <= presentationShown_) {
        runtimeLog("presentation", "snapshot=stale catalog=" + std::to_string(revisions.catalog) +
                                       " derived=" + std::to_string(revisions.derived) +
                                       " shownCatalog=" + std::to_string(presentationShown_.catalog) +
                                       " shownDerived=" + std::to_string(presentationShown_.derived));
        // A refused snapshot can be as large as a shown one, so it is not freed here either.
        releaseOffMain(std::move(next));
        return false;
    }
    presentationShown_ = revisions;
    // Observers (the window's list models) hold the old snapshot too and let
    // it go when told of the new one, so the runner gets it only after they
    // have been told.
    auto replaced = std::exchange(presentation_, std::move(next));
    notify(Field::presentation);
    releaseOffMain(std::move(replaced));
    return true;
}

void LibraryViewModel::releaseOffMain(std::optional<LibraryPresentationSnapshot> snapshot) {
    // A snapshot is often the last holder of the whole catalogue (every
    // album, artist and lookup map): freeing 20,000 albums took 50-250 ms, a
    // visible stall of the main thread.
    if (!snapshot) return;
    // The job empties the optional itself instead of just dropping its pointer. This function
    // still holds a pointer while the job may already be running, and if its pointer were the last
    // to go, the snapshot would be freed on this thread after all.
    auto released = std::make_shared<std::optional<LibraryPresentationSnapshot>>(std::move(snapshot));
    try {
        runBlocking_([released] { released->reset(); });
    } catch (...) {
        // No runner to take it: it is freed here.
    }
}

// Builds a snapshot of the local index in the background, scoped to the active server if there is
// one. The callback runs whether the snapshot is shown, refused as stale or could not be built; a
// failed build leaves the shown snapshot in place.
void LibraryViewModel::reloadLocalPresentation(bool includeKnowledge, Done done) {
    const auto start = clock_.now();
    std::optional<std::string> serverID;
    if (activeServer_) serverID = activeServer_->id;
    // Above every revision asked for so far, not only the shown one: two
    // reads asked for before either is shown are still told apart.
    const std::int64_t revision =
        std::max(presentationAsked_.catalog, presentation_ ? presentation_->catalogRevision() : 0) + 1;
    // A new catalog revision starts its derived count at 0 again. With 4 asked for and 3 shown,
    // this read becomes {5, 0} and the next one {6, 0}.
    presentationAsked_ = {revision, 0};
    background(
        {},
        [repository = repository_, serverID, revision, includeKnowledge](std::stop_token) {
            return repository->buildPresentation(serverID, revision, 0, includeKnowledge);
        },
        [start, serverID, revision, done = std::move(done)](LibraryViewModel& self,
                                                            Outcome<LibraryPresentationSnapshot> outcome) {
            if (outcome.value) {
                // Counted now because the snapshot is moved away in the next step.
                const auto albums = outcome.value->albums().size();
                if (!self.replacePresentation(std::move(*outcome.value))) {
                    if (done) done();
                    return;
                }
                self.logVerbose("performance", "local-snapshot-ready=" +
                                                   std::to_string(self.elapsedMilliseconds(start)) +
                                                   "ms revision=" + std::to_string(revision) +
                                                   " albums=" + std::to_string(albums) +
                                                   " scoped=" + (serverID ? "true" : "false"));
                self.rerunSearchIfNeeded();
            } else {
                // The user sees the same message for a damaged index as for a busy one, so this
                // flag is what lets launchCheckIndex tell them apart.
                self.localReadCorrupt_ = isCorruptIndex(outcome.error);
                self.publish(self.errorMessage_, NadrelUserFacingError(NadrelUserFacingError::Kind::libraryRead),
                             Field::errorMessage);
            }
            if (done) done();
        });
}

// Refreshes the derived knowledge of one server, then builds a snapshot with the same catalog
// revision and a higher derived one. Both steps run in the background, so the server and the
// catalog are checked again after each; if either has changed, the result is dropped and only the
// callback runs.
void LibraryViewModel::rebuildDerivedAndPublish(const std::string& serverID, std::int64_t catalogRevision, Done done) {
    const auto start = clock_.now();
    // Holds copies of the server ID and the revision and takes the view model as an argument, so
    // both callbacks can carry it without keeping the view model alive.
    auto stillCurrent = [serverID, catalogRevision](const LibraryViewModel& self) {
        return self.activeServer_ && self.activeServer_->id == serverID && self.presentation_ &&
               self.presentation_->catalogRevision() == catalogRevision;
    };
    background(
        {},
        [database = repository_->database(), serverID](std::stop_token) {
            return database->refreshKnowledge(serverID);
        },
        [=, done = std::move(done)](LibraryViewModel& self, Outcome<bool> refreshed) mutable {
            if (refreshed.error) {
                runtimeLog("presentation", "derived-rebuild=failed");
                if (done) done();
                return;
            }
            // The refresh result is only logged. A snapshot is built even when nothing was
            // rebuilt.
            self.logVerbose("performance", "derived-rebuild=" + std::to_string(self.elapsedMilliseconds(start)) +
                                               "ms catalog=" + std::to_string(catalogRevision) +
                                               " rebuilt=" + (*refreshed.value ? "true" : "false"));
            if (!stillCurrent(self)) {
                if (done) done();
                return;
            }
            const auto buildStart = self.clock_.now();
            // The number must lie above the shown derived revision and above those asked for with
            // this catalog. With {7, 1} shown and {7, 2} asked for it becomes 3. If a read of
            // catalog 8 has been asked for meanwhile, its entry is left alone and this build takes
            // 2.
            auto derived = self.presentation_->presentationRevision() + 1;
            if (self.presentationAsked_.catalog == catalogRevision) {
                derived = std::max(derived, self.presentationAsked_.derived + 1);
                self.presentationAsked_.derived = derived;
            }
            self.background(
                {},
                [repository = self.repository_, serverID, catalogRevision, derived](std::stop_token) {
                    return repository->buildPresentation(serverID, catalogRevision, derived, true);
                },
                [=, done = std::move(done)](LibraryViewModel& me, Outcome<LibraryPresentationSnapshot> built) {
                    if (built.error) {
                        // The shown snapshot stays usable without the newer derived data, so the
                        // failure is logged and not put before the user.
                        runtimeLog("presentation", "derived-rebuild=failed");
                    } else if (stillCurrent(me)) {
                        const auto albums = built.value->albums().size();
                        if (me.replacePresentation(std::move(*built.value)))
                            me.logVerbose("performance", "presentation-publish=" +
                                                         std::to_string(me.elapsedMilliseconds(buildStart)) +
                                                         "ms catalog=" + std::to_string(catalogRevision) +
                                                         " derived=" + std::to_string(derived) +
                                                         " albums=" + std::to_string(albums));
                    }
                    if (done) done();
                });
        });
}

// Called after a new local snapshot is shown, so that a typed search is run again. Text made up
// only of blanks counts as no search.
void LibraryViewModel::rerunSearchIfNeeded() {
    const auto first = searchText_.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string::npos) return;
    searchTextChanged();
}

}  // namespace nadrel

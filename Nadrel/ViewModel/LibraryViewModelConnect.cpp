// Connecting from the connection form and reading the headers it starts with.
#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Server/ConnectionStore.hpp"

namespace nadrel {

void LibraryViewModel::connect(ConnectEntry entry, ConnectDone done) {
    // The first sync of a connection stops when the view model goes, as the
    // freshness syncs do.
    background(
        lifetime_.token(),
        [coordinator = syncCoordinator_, entry = std::move(entry)](std::stop_token stop) {
            return coordinator->connect(entry.serverAddress, entry.username, entry.password, entry.headers,
                                        entry.publicAddress, std::move(stop));
        },
        [done = std::move(done)](LibraryViewModel& self, Outcome<SyncResult> outcome) {
            if (!outcome.value) {
                if (done) done(outcome.error);
                return;
            }
            self.applySyncResult(*outcome.value, [done] {
                if (done) done(nullptr);
            });
        });
}

void LibraryViewModel::loadSavedHeaders(HeadersDone done) {
    if (!activeServer_) {
        if (done) done(CustomHTTPHeaders::Values{}, nullptr);
        return;
    }
    background(
        {},
        [store = connections_, serverID = activeServer_->id](std::stop_token) {
            return store->loadHeaders(serverID).values();
        },
        [done = std::move(done)](LibraryViewModel&, Outcome<CustomHTTPHeaders::Values> outcome) {
            if (done) done(std::move(outcome.value), outcome.error);
        });
}

}  // namespace nadrel

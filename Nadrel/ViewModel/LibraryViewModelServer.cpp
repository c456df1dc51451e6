// Server switch, disconnect, manual refresh and the streaming policy.
#include "Nadrel/ViewModel/LibraryViewModel.hpp"

#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/Server/ConnectionStore.hpp"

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

}  // namespace nadrel

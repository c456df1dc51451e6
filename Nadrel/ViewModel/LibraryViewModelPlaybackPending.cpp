// Interim bodies of two launch operations that the play paths call, until
// the launch topic defines them: weak symbols, replaced by a strong
// definition at link time. This file goes once that topic has landed.
#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"
#include "Nadrel/ViewModel/LibraryViewModel.hpp"

namespace nadrel {

[[gnu::weak]] void LibraryViewModel::installSession(const SyncResult& result) {
    activeServer_ = result.server;
    client_ = result.client;
    publish(serverCapabilities_, std::optional<ServerCapabilities>(result.capabilities), Field::serverCapabilities);
    playback_->setConfiguredPublicClient(result.publicClient);
}

[[gnu::weak]] void LibraryViewModel::reloadLocalPresentation(bool includeKnowledge, Done done) {
    const auto serverID = activeServer_ ? std::optional<std::string>(activeServer_->id) : std::nullopt;
    const std::int64_t revision = presentation_ ? presentation_->catalogRevision() + 1 : 1;
    background(
        std::stop_token{},
        [repository = repository_, serverID, revision, includeKnowledge](std::stop_token) {
            return repository->buildPresentation(serverID, revision, revision, includeKnowledge);
        },
        [done = std::move(done)](LibraryViewModel& self, Outcome<LibraryPresentationSnapshot> outcome) {
            if (outcome.value) {
                self.presentation_ = std::move(*outcome.value);
                self.notify(Field::presentation);
            }
            if (done) done();
        });
}

}  // namespace nadrel

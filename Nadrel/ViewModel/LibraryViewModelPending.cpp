// Interim bodies of operations that the neighbouring topics of the view
// model define in their own files (search and playback, artwork and
// offline). They are weak symbols: a topic's real definition replaces its
// interim one when both are linked, and this file goes once every topic
// has landed.
#include "Nadrel/ViewModel/LibraryViewModel.hpp"

namespace nadrel {

[[gnu::weak]] void LibraryViewModel::resolveOfflineFile(
    const Track&, std::function<void(std::optional<std::filesystem::path>)> answer) {
    if (answer) answer(std::nullopt);
}

[[gnu::weak]] void LibraryViewModel::resolveExclusiveSource(const Track&,
                                                           std::function<void(std::shared_ptr<PCMSource>)> answer) {
    if (answer) answer(nullptr);
}

[[gnu::weak]] void LibraryViewModel::playbackStarted(const Track&, DeliveryKind) {}

[[gnu::weak]] void LibraryViewModel::searchTextChanged() {}

[[gnu::weak]] void LibraryViewModel::refreshOfflineState(Done done) {
    if (done) done();
}

[[gnu::weak]] void LibraryViewModel::resumeInterruptedDownloads(Done done) {
    if (done) done();
}

}  // namespace nadrel

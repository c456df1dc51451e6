/*
 * Hands out a numbered run with its own stop token per key change.
 */
#include "Nadrel/Presenters/KeyedTaskState.hpp"

namespace nadrel {

std::optional<KeyedTaskState::Run> KeyedTaskState::update(const ArtworkTaskKey& key, bool enabled) {
    if (!enabled) {
        cancel();
        return std::nullopt;
    }
    if (running_ && key_ == key) return std::nullopt;
    cancel();
    key_ = key;
    // A stop request cannot be withdrawn, so reusing the old source would start the new run
    // already stopped.
    source_ = std::stop_source();
    ++ticket_;
    running_ = true;
    return Run{ticket_, source_.get_token()};
}

void KeyedTaskState::cancel() {
    if (running_) source_.request_stop();
    running_ = false;
    key_.reset();
}

}  // namespace nadrel

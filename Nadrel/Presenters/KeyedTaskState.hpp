#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace nadrel {

/// The identity of a view's artwork-loading work: the artwork id and the
/// artwork generation at the time. A new generation starts the work again.
struct ArtworkTaskKey {
    std::string id;
    std::int64_t generation = 0;
    bool operator==(const ArtworkTaskKey&) const = default;
};

/// A task keyed by a value: it runs once per key, and a change of the key
/// (or of its generation) or the end of its owner cancels the run in
/// flight before the next starts. The view layer's KeyedTask item drives
/// it; work started for a run checks the run's stop token. Main thread only.
class KeyedTaskState {
public:
    struct Run {
        std::uint64_t ticket = 0;
        std::stop_token stop;
    };

    KeyedTaskState() = default;
    ~KeyedTaskState() { cancel(); }
    KeyedTaskState(const KeyedTaskState&) = delete;
    KeyedTaskState& operator=(const KeyedTaskState&) = delete;

    /// The key the owner now shows. Returns the new run when the key
    /// differs from the running one (the old run is cancelled first); none
    /// when it is the same key, or when `enabled` is false (the old run is
    /// cancelled and nothing starts).
    std::optional<Run> update(const ArtworkTaskKey& key, bool enabled = true);
    /// Cancels the run in flight and forgets the key.
    void cancel();

    /// Whether `ticket` names the run in flight (not cancelled, not replaced).
    bool isCurrent(std::uint64_t ticket) const noexcept { return running_ && ticket == ticket_; }
    bool isRunning() const noexcept { return running_; }
    std::uint64_t ticket() const noexcept { return ticket_; }
    std::stop_token stopToken() const { return source_.get_token(); }

private:
    std::optional<ArtworkTaskKey> key_;
    std::stop_source source_;
    std::uint64_t ticket_ = 0;
    bool running_ = false;
};

}  // namespace nadrel

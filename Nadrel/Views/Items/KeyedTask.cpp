/*
 * Funnels each change of key, generation or activity into apply(), which updates the task state
 * and derives the signals by comparing it before and after.
 */
#include "Nadrel/Views/Items/KeyedTask.hpp"

namespace nadrel {

KeyedTask::KeyedTask(QObject* parent) : QObject(parent) {}

KeyedTask::~KeyedTask() { state_.cancel(); }

void KeyedTask::setKey(const QString& key) {
    if (key == key_) return;
    key_ = key;
    emit keyChanged();
    apply();
}

void KeyedTask::setGeneration(int generation) {
    if (generation == generation_) return;
    generation_ = generation;
    emit generationChanged();
    apply();
}

void KeyedTask::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    emit activeChanged();
    apply();
}

bool KeyedTask::isCurrent(int ticket) const {
    return ticket >= 0 && state_.isCurrent(static_cast<std::uint64_t>(ticket));
}

void KeyedTask::componentComplete() {
    complete_ = true;
    apply();
}

void KeyedTask::apply() {
    // QML assigns the properties one by one while building the item; waiting for completion gives
    // one start with the final values.
    if (!complete_) return;
    const bool wasRunning = state_.isRunning();
    // Read before update(), which may move on to a new ticket, because cancelled must name the old
    // run.
    const int previous = ticket();
    const auto run = state_.update(ArtworkTaskKey{key_.toStdString(), generation_}, active_);
    if (wasRunning && (run || !state_.isRunning())) emit cancelled(previous);
    if (run) {
        // Also notifies the ticket property, so it is emitted even when one run directly replaces
        // another.
        emit runningChanged();
        emit started(static_cast<int>(run->ticket));
    } else if (wasRunning != state_.isRunning()) {
        emit runningChanged();
    }
}

}  // namespace nadrel

/*
 * Feeds visibility flips and finished loads into the row state, then emits what changed.
 */
#include "NextPageGate.hpp"

#include <algorithm>

namespace nadrel {

NextPageGate::NextPageGate(QObject* parent) : QObject(parent) {}

void NextPageGate::visibilityChanged(bool visible) {
    const bool wasLoading = state_.isLoading();
    // The clamp matters because a negative count, say -1, would become a huge unsigned number.
    apply(state_.visibilityChanged(visible, static_cast<std::size_t>(std::max(0, itemCount_))), wasLoading);
}

void NextPageGate::finished() {
    const bool wasLoading = state_.isLoading();
    apply(state_.loadFinished(static_cast<std::size_t>(std::max(0, itemCount_))), wasLoading);
}

void NextPageGate::apply(bool start, bool wasLoading) {
    // Announced before loadRequested, whose handler may call finished() at once and change the
    // state again.
    if (wasLoading != state_.isLoading()) emit loadingChanged();
    if (start) emit loadRequested();
}

}  // namespace nadrel

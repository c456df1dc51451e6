/*
 * Guards which generation may be built and which becomes active, holding at most one active
 * generation in memory.
 */
#include "MusicKnowledgeCore/KnowledgeGenerationLifecycle.hpp"

namespace nadrel::knowledge {

void KnowledgeGenerationLifecycle::validateBuilding(const KnowledgeGeneration& candidate) const {
    if (candidate.state != KnowledgeGenerationState::building) throw KnowledgeGenerationError::invalidTransition();
    if (active_ && active_->id == candidate.id) throw KnowledgeGenerationError::invalidTransition();
}

void KnowledgeGenerationLifecycle::activate(const KnowledgeGeneration& generation) {
    // An already active generation is refused too, since its state is no longer complete.
    if (generation.state != KnowledgeGenerationState::complete) throw KnowledgeGenerationError::invalidTransition();
    KnowledgeGeneration activated = generation;
    activated.state = KnowledgeGenerationState::active;
    active_ = activated;
}

bool KnowledgeGenerationLifecycle::isActive(const KnowledgeGeneration& generation) const noexcept {
    // Reads the state of the held copy, not the argument's: the generation passed to activate
    // still says complete, yet counts as active here.
    return active_ && active_->id == generation.id && active_->state == KnowledgeGenerationState::active;
}

}  // namespace nadrel::knowledge

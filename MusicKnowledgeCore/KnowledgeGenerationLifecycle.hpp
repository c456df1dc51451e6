#pragma once

#include "MusicKnowledgeCore/KnowledgeGeneration.hpp"
#include "Platform/Errors/Error.hpp"

#include <optional>

namespace nadrel::knowledge {

/// A generation transition that the lifecycle forbids.
class KnowledgeGenerationError final : public Error {
public:
    enum class Case { invalidTransition };

    static KnowledgeGenerationError invalidTransition() { return KnowledgeGenerationError(Case::invalidTransition); }

    Case errorCase() const noexcept { return case_; }
    bool operator==(const KnowledgeGenerationError& other) const noexcept { return case_ == other.case_; }

private:
    explicit KnowledgeGenerationError(Case errorCase)
        : Error("The knowledge generation cannot make this transition."), case_(errorCase) {}
    Case case_;
};

/// The in-memory guard of generation transitions. A failed check leaves the
/// value unchanged.
class KnowledgeGenerationLifecycle {
public:
    KnowledgeGenerationLifecycle() = default;
    explicit KnowledgeGenerationLifecycle(std::optional<KnowledgeGeneration> active) : active_(std::move(active)) {}

    const std::optional<KnowledgeGeneration>& active() const noexcept { return active_; }

    /// Throws KnowledgeGenerationError unless the candidate is building and is
    /// not the active generation.
    void validateBuilding(const KnowledgeGeneration& candidate) const;
    /// Makes a complete generation the active one (as a copy in state
    /// active). Throws KnowledgeGenerationError for any other state.
    void activate(const KnowledgeGeneration& generation);
    bool isActive(const KnowledgeGeneration& generation) const noexcept;

private:
    std::optional<KnowledgeGeneration> active_;
};

}  // namespace nadrel::knowledge

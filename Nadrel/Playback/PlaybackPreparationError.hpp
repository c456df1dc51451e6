#pragma once

#include "Platform/Errors/Error.hpp"

#include <cmath>
#include <cstdint>
#include <string>

namespace nadrel {

/// Preparing a playback path failed before its first audio was ready. The
/// descriptions are meant for the user.
class PlaybackPreparationError final : public Error {
public:
    enum class Case { firstPCMTimedOut, notReady, emptyTimeline };

    /// The source named by `transport` produced no audio within the budget.
    static PlaybackPreparationError firstPCMTimedOut(std::string transport, double budgetSeconds) {
        // The budget is shown in whole seconds, the fraction dropped; a
        // budget that is not a finite positive number shows as 0.
        const double whole = std::isfinite(budgetSeconds) && budgetSeconds > 0 ? std::trunc(budgetSeconds) : 0.0;
        const auto shown = whole < 1e15 ? static_cast<std::int64_t>(whole) : std::int64_t{999'999'999'999'999};
        std::string description = "The " + transport + " source produced no audio within " + std::to_string(shown) + "s.";
        return PlaybackPreparationError(Case::firstPCMTimedOut, std::move(transport), budgetSeconds,
                                        std::move(description));
    }
    static PlaybackPreparationError notReady() {
        return PlaybackPreparationError(Case::notReady, {}, 0, "The player did not become ready.");
    }
    static PlaybackPreparationError emptyTimeline() {
        return PlaybackPreparationError(Case::emptyTimeline, {}, 0,
                                        "The source ended before any audio for the requested position was ready.");
    }

    Case errorCase() const noexcept { return case_; }
    /// For firstPCMTimedOut: the transport's name and the budget that ran out.
    const std::string& transport() const noexcept { return transport_; }
    double budgetSeconds() const noexcept { return budgetSeconds_; }

private:
    PlaybackPreparationError(Case errorCase, std::string transport, double budgetSeconds, std::string description)
        : Error(std::move(description)),
          case_(errorCase),
          transport_(std::move(transport)),
          budgetSeconds_(budgetSeconds) {}

    Case case_;
    std::string transport_;
    double budgetSeconds_;
};

}  // namespace nadrel

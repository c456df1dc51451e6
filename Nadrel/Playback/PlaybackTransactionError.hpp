#pragma once

#include "Platform/Errors/Error.hpp"

namespace nadrel {

/// A preparation finished after its playback attempt lost its execution
/// epoch or lease; the coordinator drops the result.
class PlaybackTransactionError final : public Error {
public:
    enum class Case { superseded };

    static PlaybackTransactionError superseded() { return PlaybackTransactionError(Case::superseded); }

    Case errorCase() const noexcept { return case_; }
    bool operator==(const PlaybackTransactionError& other) const noexcept { return case_ == other.case_; }

private:
    explicit PlaybackTransactionError(Case errorCase)
        : Error("This playback attempt was superseded while it was preparing."), case_(errorCase) {}
    Case case_;
};

}  // namespace nadrel

#pragma once

#include <exception>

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

/// Whether `error` is a superseded attempt (a newer one took over), which
/// is an outcome, not a failure to report.
inline bool isSupersededAttempt(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PlaybackTransactionError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace nadrel

#pragma once

#include <cstdint>
#include <string>

namespace nadrel {

class LibrarySyncCancellation;

/// What the top bar reads from the library view model and the status it
/// publishes: the program answers it from the view model, tests from a
/// fake. Main thread only.
class TopBarPort {
public:
    virtual ~TopBarPort() = default;

    virtual std::int64_t artistCount() const = 0;
    virtual std::int64_t albumCount() const = 0;
    /// Whether a sync reports progress (the Cancel button shows).
    virtual bool isSyncing() const = 0;
    /// The running sync's cancellation object; none is allowed.
    virtual LibrarySyncCancellation* syncCancellation() = 0;
    virtual void publishStatus(const std::string& text) = 0;
};

}  // namespace nadrel

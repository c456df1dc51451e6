#pragma once

#include <atomic>

namespace nadrel {

/// The owner's request that a running catalogue sync stop. The sync reads
/// the flag between pages; setting it never interrupts a request or a
/// database transaction in the middle. Thread-safe; once set it stays set.
class LibrarySyncCancellation {
public:
    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
    bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> cancelled_{false};
};

}  // namespace nadrel

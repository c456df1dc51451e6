#pragma once

namespace nadrel::memory {

/// Hands the memory the process has freed back to the system. The allocator
/// keeps freed blocks for reuse; after a burst of hundreds of megabytes
/// (a large library's sync or knowledge rebuild, done once in a while) that
/// memory would otherwise stay resident for the life of the process. Costs
/// a walk over the allocator's free lists: call it after such a burst, not
/// on a hot path. Never fails.
void returnFreedMemoryToSystem() noexcept;

}  // namespace nadrel::memory

#include "Platform/Memory/FreedMemory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nadrel::memory {

void returnFreedMemoryToSystem() noexcept {
#if defined(__GLIBC__)
    // Every arena, not only the calling thread's: the burst may have been
    // freed on another thread.
    ::malloc_trim(0);
#endif
}

}  // namespace nadrel::memory

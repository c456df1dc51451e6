#include "Platform/Memory/FreedMemory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own allocator keeps freed blocks in its quarantine
// and caches, out of the C library's reach.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace nadrel::memory {

void returnFreedMemoryToSystem() noexcept {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
    // Every arena, not only the calling thread's: the burst may have been
    // freed on another thread.
    ::malloc_trim(0);
#endif
}

}  // namespace nadrel::memory

#include "Platform/Memory/FreedMemory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NADREL_ADDRESS_SANITIZER 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define NADREL_ADDRESS_SANITIZER 1
#endif

#if defined(NADREL_ADDRESS_SANITIZER)
// The sanitizer runtime's own allocator keeps freed blocks in its quarantine
// and caches, out of the C library's reach. Declared here: not every
// compiler ships the sanitizer's allocator header, every runtime has it.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace nadrel::memory {

void returnFreedMemoryToSystem() noexcept {
#if defined(NADREL_ADDRESS_SANITIZER)
    __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
    // Every arena, not only the calling thread's: the burst may have been
    // freed on another thread.
    ::malloc_trim(0);
#endif
}

}  // namespace nadrel::memory

/*
 * Wraps Clang's thread-safety attributes in short macros that expand to nothing on other
 * compilers.
 */
#pragma once

// Clang's thread-safety analysis (-Wthread-safety). GCC ignores these.
#if defined(__clang__)
#define NADREL_TSA(x) __attribute__((x))
#else
#define NADREL_TSA(x)
#endif

#define CAPABILITY(x) NADREL_TSA(capability(x))
#define SCOPED_CAPABILITY NADREL_TSA(scoped_lockable)
#define GUARDED_BY(x) NADREL_TSA(guarded_by(x))
// Guards the object a pointer member points to, whereas GUARDED_BY guards the member itself.
#define PT_GUARDED_BY(x) NADREL_TSA(pt_guarded_by(x))
#define REQUIRES(...) NADREL_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) NADREL_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) NADREL_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) NADREL_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) NADREL_TSA(try_acquire_capability(__VA_ARGS__))
// Needed where code locks through Mutex::native(), which carries no annotation for the analysis to
// follow.
#define NO_THREAD_SAFETY_ANALYSIS NADREL_TSA(no_thread_safety_analysis)

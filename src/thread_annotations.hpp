// Clang's thread-safety annotations: which lock guards which data, and
// which functions take, let go of or need a lock. clang checks them at
// compile time with -Wthread-safety (every clang build of the project has
// it; the preset `clang` makes its findings errors). Elsewhere (GCC, the
// MinGW-w64 builds) each macro expands to nothing: they change no code.
//
// A lock is a platform::Mutex (platform/threads.hpp), taken with
// std::lock_guard or std::unique_lock, which are annotated for it there.
// A lambda that runs under a lock (the condition of a wait) says so with
// CONVERTER_REQUIRES after its parameters: clang checks every function on
// its own and knows no lock held inside a lambda otherwise.
#pragma once

#if defined(__has_attribute)
#if __has_attribute(capability)
#define CONVERTER_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#endif
#endif
#ifndef CONVERTER_THREAD_ANNOTATION
#define CONVERTER_THREAD_ANNOTATION(attribute)
#endif

// A type whose objects are locks.
#define CONVERTER_CAPABILITY(name) CONVERTER_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from their construction to their end.
#define CONVERTER_SCOPED_CAPABILITY CONVERTER_THREAD_ANNOTATION(scoped_lockable)
// Data read or written only with `lock` held.
#define CONVERTER_GUARDED_BY(lock) CONVERTER_THREAD_ANNOTATION(guarded_by(lock))
// A function called with the locks held.
#define CONVERTER_REQUIRES(...) CONVERTER_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function never called with the locks held (it takes them itself).
#define CONVERTER_EXCLUDES(...) CONVERTER_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the locks (none named: the object it is called on).
#define CONVERTER_ACQUIRE(...) CONVERTER_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that lets go of the locks (none named: the object it is called on).
#define CONVERTER_RELEASE(...) CONVERTER_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that takes the locks when it returns the value named first.
#define CONVERTER_TRY_ACQUIRE(...) CONVERTER_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function clang does not check: the few whose locking it cannot follow.
#define CONVERTER_NO_THREAD_SAFETY_ANALYSIS CONVERTER_THREAD_ANNOTATION(no_thread_safety_analysis)

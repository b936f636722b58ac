// Clang's thread-safety attributes under short names: which lock guards a member, which lock a
// function needs, takes or gives back. Clang checks them with -Wthread-safety
// (scripts/check-thread-safety.sh); other compilers see nothing. Any thread.
#pragma once

#if defined(__clang__)
#define TRIMEL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TRIMEL_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock.
#define TRIMEL_CAPABILITY(name) TRIMEL_THREAD_ATTRIBUTE(capability(name))
// A type that holds a lock for its lifetime.
#define TRIMEL_SCOPED_CAPABILITY TRIMEL_THREAD_ATTRIBUTE(scoped_lockable)
// A member read and written only with the lock held.
#define TRIMEL_GUARDED_BY(lock) TRIMEL_THREAD_ATTRIBUTE(guarded_by(lock))
// What a pointer member points to is used only with the lock held.
#define TRIMEL_PT_GUARDED_BY(lock) TRIMEL_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// The function must be called with the locks held.
#define TRIMEL_REQUIRES(...) TRIMEL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The function must be called without the locks (it takes them itself).
#define TRIMEL_EXCLUDES(...) TRIMEL_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// The function takes / gives back the locks.
#define TRIMEL_ACQUIRE(...) TRIMEL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TRIMEL_RELEASE(...) TRIMEL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The function returns a reference to the lock.
#define TRIMEL_RETURN_CAPABILITY(lock) TRIMEL_THREAD_ATTRIBUTE(lock_returned(lock))
// The function's locking is beyond the analysis (said why where used).
#define TRIMEL_NO_THREAD_SAFETY_ANALYSIS TRIMEL_THREAD_ATTRIBUTE(no_thread_safety_analysis)

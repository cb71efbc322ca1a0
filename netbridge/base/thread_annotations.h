#pragma once
// Clang's thread-safety analysis: which lock a field needs, which locks a
// function expects held or takes. The netbridge libraries build with
// -Wthread-safety -Werror=thread-safety under clang, so a guarded field used
// without its lock does not compile there; other compilers see nothing.
// The locks that carry these are talk_base::Mutex and CriticalSection.

#if defined(__clang__)
#define NB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NB_THREAD_ANNOTATION(x)
#endif

#define NB_CAPABILITY(name) NB_THREAD_ANNOTATION(capability(name))
#define NB_SCOPED_CAPABILITY NB_THREAD_ANNOTATION(scoped_lockable)
#define NB_GUARDED_BY(lock) NB_THREAD_ANNOTATION(guarded_by(lock))
#define NB_REQUIRES(...) NB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define NB_EXCLUDES(...) NB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NB_ACQUIRE(...) NB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define NB_RELEASE(...) NB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NB_ASSERT_CAPABILITY(lock) NB_THREAD_ANNOTATION(assert_capability(lock))

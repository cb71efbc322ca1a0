#pragma once
// NB_GUARDED_BY(lock) names the lock a field needs: clang's thread-safety
// attribute under clang (the fuzz build), only a note elsewhere.

#if defined(__clang__)
#define NB_GUARDED_BY(lock) __attribute__((guarded_by(lock)))
#else
#define NB_GUARDED_BY(lock)
#endif

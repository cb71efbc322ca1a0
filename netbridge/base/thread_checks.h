#pragma once
// Which thread runs a method, checked in debug and sanitizer builds
// (CV_THREAD_CHECKS): NB_DCHECK_RUN_ON(thread) aborts with the place when the
// calling thread is not `thread`. A thread that runs no loop passes: null
// (objects made without a loop, as some tests make them), or one not started
// yet or already stopped, whose objects its owner sets up and tears down
// (the channel manager's end after the worker stopped).
#include "netbridge/base/thread.h"
#include "netbridge/base/thread_annotations.h"

#if !defined(NDEBUG) || defined(CV_THREAD_CHECKS)
#define NB_THREAD_CHECKS 1
#endif

namespace talk_base {

[[noreturn]] void ThreadCheckFailed(const char* thread, const char* function, const char* file, int line);

inline bool RunsOn(const Thread* thread) { return thread == nullptr || !thread->started() || thread->IsCurrent(); }

}  // namespace talk_base

#ifdef NB_THREAD_CHECKS
#define NB_DCHECK_RUN_ON(thread)                                                                             \
  do {                                                                                                       \
    if (!::talk_base::RunsOn(thread)) ::talk_base::ThreadCheckFailed(#thread, __func__, __FILE__, __LINE__); \
  } while (0)
#else
#define NB_DCHECK_RUN_ON(thread) \
  do {                           \
    (void)sizeof(thread);        \
  } while (0)
#endif

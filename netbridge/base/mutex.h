#pragma once
// std::mutex and its scoped lock as capabilities that clang's thread-safety
// analysis follows (libstdc++'s carry no annotations). A condition variable
// waits on MutexLock::native(); a predicate that reads guarded fields is
// marked NB_REQUIRES(the mutex), which holds while the wait tests it.
#include <mutex>

#include "netbridge/base/thread_annotations.h"

namespace talk_base {

class NB_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  // Taken only through MutexLock, which the analysis follows.
  friend class MutexLock;
  std::mutex mutex_;
};

class NB_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) NB_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() NB_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // For std::condition_variable's waits, which let go of the lock meanwhile.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace talk_base

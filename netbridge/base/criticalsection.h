#pragma once
// A lock that the thread holding it may take again. Clang's analysis knows
// it as a capability, though not that it may be taken again: a function that
// holds it calls on only into functions that do not take it.
#include <mutex>

#include "netbridge/base/thread_annotations.h"

namespace talk_base {

class NB_CAPABILITY("mutex") CriticalSection {
 public:
  void Enter() NB_ACQUIRE() { mutex_.lock(); }
  void Leave() NB_RELEASE() { mutex_.unlock(); }
  // Tells the analysis that the lock is held where it cannot see it taken:
  // in a C library's callback made inside a call under this lock. Checks
  // nothing at run time.
  void AssertHeld() const NB_ASSERT_CAPABILITY(this) {}

 private:
  std::recursive_mutex mutex_;
};

class NB_SCOPED_CAPABILITY CritScope {
 public:
  explicit CritScope(CriticalSection* cs) NB_ACQUIRE(cs) : cs_(cs) { cs_->Enter(); }
  ~CritScope() NB_RELEASE() { cs_->Leave(); }
  CritScope(const CritScope&) = delete;
  CritScope& operator=(const CritScope&) = delete;

 private:
  CriticalSection* cs_;
};

}  // namespace talk_base

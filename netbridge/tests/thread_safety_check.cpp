// Proof that clang's thread-safety analysis is on for netbridge's code. As it
// stands every guarded field is used under its lock and this compiles; each
// NB_CHECK_* case leaves one lock out and must fail to compile
// (netbridge/tests/thread_safety.cmake).
#include "netbridge/base/criticalsection.h"
#include "netbridge/base/mutex.h"

namespace {

class Guarded {
 public:
  void Set(int v) NB_EXCLUDES(lock_) {
#ifdef NB_CHECK_UNLOCKED_WRITE
    value_ = v;
#else
    talk_base::MutexLock lock(lock_);
    value_ = v;
#endif
  }

  int Get() NB_EXCLUDES(lock_) {
    {
      talk_base::MutexLock lock(lock_);
      Bump();
#ifdef NB_CHECK_USE_AFTER_SCOPE
    }
    return value_;
#else
      return value_;
    }
#endif
  }

  int Count() {
#ifdef NB_CHECK_UNLOCKED_READ
    return count_;
#else
    talk_base::CritScope lock(&section_);
    return count_;
#endif
  }

  void Increment() NB_EXCLUDES(lock_) {
#ifdef NB_CHECK_REQUIRES_UNHELD
    Bump();
#else
    talk_base::MutexLock lock(lock_);
    Bump();
#endif
  }

 private:
  void Bump() NB_REQUIRES(lock_) { ++value_; }

  talk_base::Mutex lock_;
  int value_ NB_GUARDED_BY(lock_) = 0;
  talk_base::CriticalSection section_;
  int count_ NB_GUARDED_BY(section_) = 0;
};

}  // namespace

int main() {
  Guarded guarded;
  guarded.Set(1);
  guarded.Increment();
  return guarded.Get() + guarded.Count() == 3 ? 0 : 1;
}

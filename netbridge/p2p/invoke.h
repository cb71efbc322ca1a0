#pragma once
// Moving work between netbridge's threads as closures: a blocking hand-over
// to a thread, and posted closures that die with the handler that posted
// them (MessageHandler's destructor removes its pending messages).
#include <functional>
#include <utility>

#include "netbridge/base/thread.h"

namespace cricket {

// Runs `f` on `thread` and returns once it ran (at once on that thread).
void InvokeOn(talk_base::Thread* thread, const std::function<void()>& f);

class ClosureData : public talk_base::MessageData {
 public:
  explicit ClosureData(std::function<void()> f) : f_(std::move(f)) {}
  void Run() { f_(); }

 private:
  std::function<void()> f_;
};

// A handler whose messages of id kRunClosure carry a ClosureData to run.
class ClosureHandler : public talk_base::MessageHandler {
 public:
  static constexpr uint32_t kRunClosure = 0x434c4f53;  // "CLOS"

 protected:
  void PostClosure(talk_base::Thread* thread, std::function<void()> f, int delay_ms = 0) {
    if (delay_ms > 0)
      thread->PostDelayed(delay_ms, this, kRunClosure, new ClosureData(std::move(f)));
    else
      thread->Post(this, kRunClosure, new ClosureData(std::move(f)));
  }
  // True when the message was a closure (now run and freed).
  static bool RunClosure(talk_base::Message* msg);
};

}  // namespace cricket

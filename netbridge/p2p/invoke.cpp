/*
 * Helpers for running closures on another thread. InvokeOn runs a function on a given thread and
 * waits for it to finish. RunClosure runs and frees a closure that was posted to a ClosureHandler.
 */
#include "netbridge/p2p/invoke.h"

namespace cricket {

namespace {
// Holds only a reference to the function. That is enough because InvokeOn waits in Send until
// OnMessage has run, so `f` outlives the handler's use of it.
class InvokeHandler : public talk_base::MessageHandler {
 public:
  explicit InvokeHandler(const std::function<void()>& f) : f_(f) {}
  void OnMessage(talk_base::Message*) override { f_(); }

 private:
  const std::function<void()>& f_;
};
}  // namespace

void InvokeOn(talk_base::Thread* thread, const std::function<void()>& f) {
  // On the target thread itself, sending to its own queue and waiting would never return, so the
  // function is called directly.
  if (thread->IsCurrent()) {
    f();
    return;
  }
  InvokeHandler handler(f);
  thread->Send(&handler);
}

bool ClosureHandler::RunClosure(talk_base::Message* msg) {
  if (msg->message_id != kRunClosure) return false;
  auto* data = static_cast<ClosureData*>(msg->pdata);
  // Detaches the closure from the message before running it, so the message no longer points at
  // memory freed two lines below.
  msg->pdata = nullptr;
  if (data) data->Run();
  delete data;
  return true;
}

}  // namespace cricket

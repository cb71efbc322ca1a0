#pragma once
// A message whose payload lives on the caller's stack, for Thread::Send: the
// queue owns (and may delete) only this small holder, never the payload, and
// the caller reads the answer from the payload once Send returns.
#include <memory>

#include "netbridge/base/thread.h"

namespace cricket {

struct StackData : talk_base::MessageData {
  explicit StackData(talk_base::MessageData* p) : payload(p) {}
  talk_base::MessageData* payload;
};

// Runs `handler`'s message `id` on `thread` and waits. A thread that has
// ended leaves the payload as it was.
inline void SendWithStackData(talk_base::Thread* thread, talk_base::MessageHandler* handler, uint32_t id,
                              talk_base::MessageData* payload = nullptr) {
  thread->Send(handler, id, new StackData(payload));
}

// In OnMessage: the payload of a message sent above (nullptr for none), and
// the holder freed.
template <class T>
T* TakeStackData(talk_base::Message* msg) {
  std::unique_ptr<talk_base::MessageData> holder(msg->pdata);
  msg->pdata = nullptr;
  auto* stack = dynamic_cast<StackData*>(holder.get());
  return stack ? static_cast<T*>(stack->payload) : nullptr;
}

}  // namespace cricket

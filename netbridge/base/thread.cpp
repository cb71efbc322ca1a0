#include "netbridge/base/thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace talk_base {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

thread_local Thread* t_current = nullptr;

// Every live queue, so that a dying handler can take its messages out of all.
// Recursive: deleting a cleared message's data may destroy another handler.
std::recursive_mutex& RegistryLock() {
  static std::recursive_mutex lock;
  return lock;
}
std::set<MessageQueue*>& Registry() {
  static std::set<MessageQueue*> queues;
  return queues;
}

// Sends between threads meet under one lock and one condition.
std::mutex& SendLock() {
  static std::mutex lock;
  return lock;
}
std::condition_variable& SendDone() {
  static std::condition_variable cv;
  return cv;
}

}  // namespace

struct QueueSource {
  GSource base;
  MessageQueue* queue;

  static gboolean Prepare(GSource* s, gint* timeout) {
    return reinterpret_cast<QueueSource*>(s)->queue->Ready(timeout);
  }
  static gboolean Check(GSource* s) {
    int timeout = 0;
    return reinterpret_cast<QueueSource*>(s)->queue->Ready(&timeout);
  }
  static gboolean Dispatch(GSource* s, GSourceFunc, gpointer) {
    MessageQueue* q = reinterpret_cast<QueueSource*>(s)->queue;
    q->ReceiveSends();
    q->DispatchReady();
    return G_SOURCE_CONTINUE;
  }
};

namespace {
GSourceFuncs g_queue_source_funcs = {
    QueueSource::Prepare, QueueSource::Check, QueueSource::Dispatch, nullptr, nullptr, nullptr};
}  // namespace

MessageHandler::~MessageHandler() {
  std::lock_guard<std::recursive_mutex> lock(RegistryLock());
  for (MessageQueue* q : Registry()) q->Clear(this);
}

MessageQueue::MessageQueue() {
  context_ = g_main_context_new();
  source_ = g_source_new(&g_queue_source_funcs, sizeof(QueueSource));
  reinterpret_cast<QueueSource*>(source_)->queue = this;
  g_source_attach(source_, context_);
  std::lock_guard<std::recursive_mutex> lock(RegistryLock());
  Registry().insert(this);
}

MessageQueue::~MessageQueue() {
  {
    std::lock_guard<std::recursive_mutex> lock(RegistryLock());
    Registry().erase(this);
  }
  g_source_destroy(source_);
  g_source_unref(source_);
  g_main_context_unref(context_);
  for (Message& m : ready_) delete m.pdata;
  for (auto& [due, m] : delayed_) delete m.pdata;
}

void MessageQueue::Wake() { g_main_context_wakeup(context_); }

void MessageQueue::Post(MessageHandler* handler, uint32_t id, MessageData* data) {
  {
    MutexLock lock(lock_);
    ready_.push_back(Message{handler, id, data});
  }
  Wake();
}

void MessageQueue::PostDelayed(int delay_ms, MessageHandler* handler, uint32_t id, MessageData* data) {
  {
    MutexLock lock(lock_);
    delayed_.emplace(NowMs() + std::max(delay_ms, 0), Message{handler, id, data});
  }
  Wake();
}

void MessageQueue::Clear(MessageHandler* handler, uint32_t id, MessageList* removed) {
  MessageList taken;
  {
    MutexLock lock(lock_);
    auto matches = [&](const Message& m) { return m.phandler == handler && (id == MQID_ANY || m.message_id == id); };
    for (auto it = ready_.begin(); it != ready_.end();) {
      if (matches(*it)) {
        taken.push_back(*it);
        it = ready_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = delayed_.begin(); it != delayed_.end();) {
      if (matches(it->second)) {
        taken.push_back(it->second);
        it = delayed_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (removed) {
    removed->splice(removed->end(), taken);
  } else {
    for (Message& m : taken) delete m.pdata;
  }
}

size_t MessageQueue::size() const {
  MutexLock lock(lock_);
  return ready_.size() + delayed_.size();
}

void MessageQueue::Quit() {
  quitting_ = true;
  Wake();
  // A thread waiting in Send for this one looks again.
  std::lock_guard<std::mutex> lock(SendLock());
  SendDone().notify_all();
}

bool MessageQueue::Ready(int* timeout_ms) {
  {
    std::lock_guard<std::mutex> lock(SendLock());
    if (!sends_.empty()) {
      *timeout_ms = 0;
      return true;
    }
  }
  MutexLock lock(lock_);
  if (!ready_.empty()) {
    *timeout_ms = 0;
    return true;
  }
  if (delayed_.empty()) {
    *timeout_ms = -1;
    return false;
  }
  const int64_t wait = delayed_.begin()->first - NowMs();
  if (wait <= 0) {
    *timeout_ms = 0;
    return true;
  }
  *timeout_ms = static_cast<int>(std::min<int64_t>(wait, INT32_MAX));
  return false;
}

void MessageQueue::DispatchReady() {
  // Only what is due now: messages posted while these run wait for the
  // next round, so the loop still serves its sockets.
  size_t count;
  {
    MutexLock lock(lock_);
    const int64_t now = NowMs();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      ready_.push_back(delayed_.begin()->second);
      delayed_.erase(delayed_.begin());
    }
    count = ready_.size();
  }
  for (size_t i = 0; i < count && !quitting_; ++i) {
    Message msg;
    {
      MutexLock lock(lock_);
      if (ready_.empty()) return;
      msg = ready_.front();
      ready_.pop_front();
    }
    msg.phandler->OnMessage(&msg);
  }
}

void MessageQueue::ReceiveSends() {
  std::unique_lock<std::mutex> lock(SendLock());
  while (!sends_.empty()) {
    SendEntry* e = sends_.front();
    sends_.pop_front();
    e->taken = true;
    lock.unlock();
    e->msg.phandler->OnMessage(&e->msg);
    lock.lock();
    e->done = true;
    SendDone().notify_all();
  }
}

Thread::Thread() = default;

Thread::~Thread() {
  Stop();
  if (wrapped_) UnwrapCurrent();
}

Thread* Thread::Current() { return t_current; }

bool Thread::Start() {
  if (thread_.joinable()) return false;
  Restart();
  thread_ = std::thread([this] {
    t_current = this;
    g_main_context_push_thread_default(context());
    Run();
    g_main_context_pop_thread_default(context());
    t_current = nullptr;
  });
  return true;
}

void Thread::Stop() {
  Quit();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Thread::Quit() { MessageQueue::Quit(); }

void Thread::Run() {
  while (!IsQuitting()) g_main_context_iteration(context(), TRUE);
}

bool Thread::ProcessMessages(int ms) {
  if (ms == kForever) {
    Run();
    return false;
  }
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max(ms, 0)));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context());
  while (!expired && !IsQuitting()) g_main_context_iteration(context(), TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return !IsQuitting();
}

void Thread::Send(MessageHandler* handler, uint32_t id, MessageData* data) {
  Message msg{handler, id, data};
  if (IsCurrent()) {
    handler->OnMessage(&msg);
    return;
  }
  if (IsQuitting()) {
    delete data;
    return;
  }
  Thread* self = Current();
  SendEntry entry{msg};
  std::unique_lock<std::mutex> lock(SendLock());
  sends_.push_back(&entry);
  SendDone().notify_all();
  lock.unlock();
  g_main_context_wakeup(context());
  lock.lock();
  while (!entry.done) {
    // A Send aimed at us while we wait runs here, or both would wait for ever.
    if (self && !self->sends_.empty()) {
      lock.unlock();
      self->ReceiveSends();
      lock.lock();
      continue;
    }
    // The target ended before it took the message: it never runs.
    if (IsQuitting() && !entry.taken) {
      sends_.remove(&entry);
      delete data;
      return;
    }
    SendDone().wait(lock);
  }
}

void Thread::WrapCurrent() {
  t_current = this;
  wrapped_ = true;
  g_main_context_push_thread_default(context());
}

void Thread::UnwrapCurrent() {
  if (!wrapped_) return;
  g_main_context_pop_thread_default(context());
  if (t_current == this) t_current = nullptr;
  wrapped_ = false;
}

}  // namespace talk_base

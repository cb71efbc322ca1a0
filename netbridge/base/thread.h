#pragma once
// Threads with message queues, each on a GLib main context of its own (the
// sockets and timers of a thread, libnice's among them, run on that context
// beside its messages).
//
// A message is {handler, id, data}; its handler's OnMessage runs on the
// queue's thread and owns the data from then on. Post and PostDelayed may be
// called from any thread; Clear removes pending and delayed messages (and
// deletes their data unless the caller takes them). Send runs a message on
// the target thread and waits for it: at once when the caller is that
// thread, and while it waits the caller still runs Sends aimed at itself, so
// two threads sending to each other do not deadlock. Worker threads only Post
// to the main thread, never Send.
#include <glib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <thread>

#include "netbridge/base/mutex.h"

namespace talk_base {

class MessageHandler;

class MessageData {
 public:
  virtual ~MessageData() = default;
};

template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(const T& data) : data_(data) {}
  const T& data() const { return data_; }
  T& data() { return data_; }

 private:
  T data_;
};

struct Message {
  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  MessageData* pdata = nullptr;
};
using MessageList = std::list<Message>;

// Matches every id in Clear.
constexpr uint32_t MQID_ANY = static_cast<uint32_t>(-1);
constexpr int kForever = -1;

class MessageHandler {
 public:
  // Removes this handler's pending messages from every queue.
  virtual ~MessageHandler();
  virtual void OnMessage(Message* msg) = 0;
};

class MessageQueue {
 public:
  MessageQueue();
  // Deletes the data of the messages still queued.
  virtual ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  void Post(MessageHandler* handler, uint32_t id = 0, MessageData* data = nullptr);
  void PostDelayed(int delay_ms, MessageHandler* handler, uint32_t id = 0, MessageData* data = nullptr);
  // Removes the messages of `handler` with `id` (MQID_ANY: every id), pending
  // or delayed. Their data is deleted, or handed to `removed` when given.
  void Clear(MessageHandler* handler, uint32_t id = MQID_ANY, MessageList* removed = nullptr);
  // Pending plus delayed messages.
  size_t size() const;

  // Tells the loop to end; safe from any thread.
  virtual void Quit();
  bool IsQuitting() const { return quitting_; }
  void Restart() { quitting_ = false; }

  GMainContext* context() const { return context_; }

 protected:
  friend struct QueueSource;
  // The source's view: true when something can run now, else the wait in ms
  // until the next delayed message (-1: none).
  bool Ready(int* timeout_ms);
  void DispatchReady();
  // Runs the Sends that other threads queued for this one.
  void ReceiveSends();

  struct SendEntry {
    Message msg;
    bool taken = false;
    bool done = false;
  };
  std::list<SendEntry*> sends_;  // guarded by the process-wide send lock

 private:
  void Wake();

  GMainContext* context_ = nullptr;
  GSource* source_ = nullptr;
  mutable Mutex lock_;
  std::deque<Message> ready_ NB_GUARDED_BY(lock_);
  // Delayed messages by due time (ms, monotonic); equal times keep their order.
  std::multimap<int64_t, Message> delayed_ NB_GUARDED_BY(lock_);
  std::atomic<bool> quitting_{false};
};

class Thread : public MessageQueue {
 public:
  Thread();
  // Quits and joins a started thread.
  ~Thread() override;

  // The Thread object of the calling thread (nullptr for a thread that has none).
  static Thread* Current();
  bool IsCurrent() const { return Current() == this; }
  // True once the thread runs its loop (started, or the caller's wrapped thread).
  bool started() const { return thread_.joinable() || wrapped_; }

  // Starts an OS thread that runs the loop.
  bool Start();
  // Quit, then join a started thread.
  void Stop();
  // Runs the loop on the calling thread until Quit.
  void Run();
  // Runs the loop for up to `ms` (kForever: until Quit); false once quitting.
  bool ProcessMessages(int ms);
  // Runs the message on this thread and returns when it has run.
  void Send(MessageHandler* handler, uint32_t id = 0, MessageData* data = nullptr);

  // Makes this object the calling thread's Thread (the program's main
  // thread runs its loop this way), and undoes it.
  void WrapCurrent();
  void UnwrapCurrent();

  void Quit() override;

 private:
  std::thread thread_;
  bool wrapped_ = false;
};

}  // namespace talk_base

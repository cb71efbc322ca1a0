#pragma once
// The data channel of one data content ("control", "rvideo"): a queue of
// buffers for the peer, written by a stream pump thread into a pseudo-TCP
// stream over the session's transport channel of the content's name; for a
// channel with a callback the pump also reads the peer's bytes and hands
// them on.
#include <atomic>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "netbridge/base/criticalsection.h"
#include "netbridge/base/mutex.h"
#include "netbridge/base/stream.h"
#include "netbridge/base/thread.h"
#include "netbridge/session/cvr/media_channel.h"

namespace cricket {

class CVR_DataChannel;

// One queued buffer.
struct ControlData : public talk_base::MessageData {
  ControlData(int len, std::unique_ptr<char[]> bytes) : length(len), data(std::move(bytes)) {}
  int length;
  std::unique_ptr<char[]> data;
};

// A thread of its own (idle priority) that writes the data channel's queue
// into the stream and, in push mode, reads the stream into the channel.
class StreamSenderReceiver : public talk_base::Thread, public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  static constexpr size_t kReadBufferSize = 262144;

  StreamSenderReceiver(CVR_DataChannel* channel, talk_base::Thread* notice_thread);
  // Stops and joins the thread before anything else goes.
  ~StreamSenderReceiver() override;

  // Keeps `stream` (when given) and takes its events; when attached,
  // starts writing.
  void Attach(bool attached, talk_base::StreamInterface* stream);
  // Nothing more is written or read; queued messages go.
  void Stop();
  void set_push_mode(bool push) { push_mode_ = push; }
  // Closes the stream unless it closed already. Pump thread.
  void CloseStream();
  // Lets go of a stream that never connected (its maker deletes it).
  void ForgetStream();
  bool closed();

  void OnMessage(talk_base::Message* msg) override;
  void OnStreamEvent(talk_base::StreamInterface* stream, int events, int error);

  // Pumps alive in the process (tests check that each went away).
  static int instances() { return instances_.load(); }

 private:
  // An auto-reset event: set on a read event outside push mode.
  class Event {
   public:
    void Set();
    void Close();

   private:
    talk_base::Mutex lock_;
    bool set_ NB_GUARDED_BY(lock_) = false;
    bool closed_ NB_GUARDED_BY(lock_) = false;
  };

  enum { MSG_WRITE = 0, MSG_IDLE_PRIORITY = 2 };

  void Write();
  void Read(talk_base::StreamInterface* stream);

  static inline std::atomic<int> instances_{0};

  CVR_DataChannel* const channel_;
  talk_base::Thread* const notice_thread_;
  talk_base::StreamInterface* stream_ = nullptr;  // set before any event comes
  Event event_;
  talk_base::CriticalSection closed_lock_;
  bool closed_ NB_GUARDED_BY(closed_lock_) = false;
  std::unique_ptr<char[]> read_buffer_;
  // Write state, pump thread only.
  std::unique_ptr<char[]> current_;
  int remaining_ = 0;
  int offset_ = 0;
  std::atomic<bool> attached_{false};
  std::atomic<bool> push_mode_{false};
};

class CVR_DataChannel : public ControlMediaChannel {
 public:
  // The close notice's message id.
  static constexpr uint32_t MSG_PUMP_CLOSED = 1;

  // `worker_thread` runs the transport channels and the pseudo-TCP clocks.
  CVR_DataChannel(const std::string& content_name, talk_base::Thread* worker_thread);
  // Frees the queue; pumps still running are stopped and deleted.
  ~CVR_DataChannel() override;

  void OnMessage(talk_base::Message* msg) override;
  void Connect(BaseSession* session, talk_base::Thread* thread, const std::string& content_name) override;
  void Disconnect() override;
  bool Send(std::unique_ptr<char[]> data, size_t len) override;
  void OnData(const char* data, size_t len) override;
  void SetCallback(CallBack* callback) override;
  int PopSendData(std::unique_ptr<char[]>* data) override;

  const std::string& content_name() const { return content_name_; }

 private:
  const std::string content_name_;
  talk_base::Thread* const worker_;
  talk_base::CriticalSection lock_;  // the queue and the pumps
  std::deque<std::unique_ptr<ControlData>> queue_ NB_GUARDED_BY(lock_);
  StreamSenderReceiver* current_pump_ NB_GUARDED_BY(lock_) = nullptr;
  // Every pump not yet deleted, the current one among them: a pump that
  // was only forgotten (Disconnect) still runs until its stream closes.
  std::set<StreamSenderReceiver*> pumps_ NB_GUARDED_BY(lock_);
  std::atomic<CallBack*> callback_{nullptr};
};

}  // namespace cricket

#pragma once
// A reliable byte stream over one transport channel: libnice's pseudo-TCP
// (conversation 0) driven by the channel's packets and its own clock on the
// worker thread, read and written through a StreamInterface whose events
// are raised on the stream thread.
//
// Life: made and connected on the signalling thread. After a successful
// Connect it owns itself and goes away on its own once its stream was
// closed and either the pseudo-TCP connection ended or the transport
// channel was destroyed; a channel whose Connect failed is deleted by its
// maker. The transport channel stays the session's: it is never destroyed
// here. The stream closes (SE_CLOSE) when the peer closes, when the
// connection fails, and when the transport channel is destroyed.
#include <glib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "netbridge/base/criticalsection.h"
#include "netbridge/base/stream.h"
#include "netbridge/p2p/invoke.h"
#include "netbridge/p2p/transport.h"

struct _PseudoTcpSocket;

namespace cricket {

class PseudoTcpChannel : public sigslot::has_slots, public ClosureHandler {
 public:
  // Makes the transport channel of a name (on the worker thread); nullptr
  // when it cannot.
  using ChannelMaker = std::function<TransportChannel*(const std::string& name)>;

  PseudoTcpChannel(talk_base::Thread* stream_thread, Transport* transport);
  PseudoTcpChannel(talk_base::Thread* stream_thread, talk_base::Thread* worker_thread, ChannelMaker make_channel);
  ~PseudoTcpChannel() override;

  // Creates (or takes) the transport channel `channel_name` and starts the
  // connection once it is writable. Signalling thread.
  bool Connect(const std::string& channel_name);
  talk_base::StreamInterface* GetStream() { return &stream_; }

  void OnMessage(talk_base::Message* msg) override;

  // Channels alive in the process (tests check that each went away).
  static int instances() { return instances_.load(); }

 private:
  static inline std::atomic<int> instances_{0};

  class Stream : public talk_base::StreamInterface {
   public:
    explicit Stream(PseudoTcpChannel* owner) : owner_(owner) {}
    talk_base::StreamState GetState() const override;
    talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override;
    talk_base::StreamResult Write(const void* data, size_t len, size_t* written, int* error) override;
    void Close() override;

   private:
    PseudoTcpChannel* owner_;
  };

  enum { MSG_EVENT = 1, MSG_CLOCK = 2, MSG_DESTROY = 3 };

  // Worker thread: the transport channel's signals.
  void OnChannelRead(TransportChannel* channel, const char* data, size_t len);
  void OnChannelWritable(TransportChannel* channel);
  void OnChannelDestroyed(TransportChannel* channel);

  // The rest run with lock_ held.
  talk_base::StreamResult Read_l(void* buffer, size_t len, size_t* read, int* error) NB_REQUIRES(lock_);
  talk_base::StreamResult Write_l(const void* data, size_t len, size_t* written, int* error) NB_REQUIRES(lock_);
  void Close_l() NB_REQUIRES(lock_);
  void PostEvent_l(int events, int error) NB_REQUIRES(lock_);
  void AdjustClock_l() NB_REQUIRES(lock_);
  void CheckDestroy_l() NB_REQUIRES(lock_);

  // pseudo-TCP's callbacks, made inside its calls (so with lock_ held).
  friend struct TcpCallbacks;
  void OnTcpOpened_l() NB_REQUIRES(lock_);
  void OnTcpReadable_l() NB_REQUIRES(lock_);
  void OnTcpClosed_l(uint32_t error) NB_REQUIRES(lock_);
  bool WritePacket_l(const char* buffer, uint32_t len) NB_REQUIRES(lock_);

  talk_base::Thread* const stream_thread_;
  talk_base::Thread* const worker_;
  const ChannelMaker make_channel_;
  Stream stream_{this};

  talk_base::CriticalSection lock_;  // everything below
  _PseudoTcpSocket* tcp_ NB_GUARDED_BY(lock_) = nullptr;
  TransportChannel* channel_ NB_GUARDED_BY(lock_) = nullptr;
  std::string channel_name_ NB_GUARDED_BY(lock_);
  bool connect_started_ NB_GUARDED_BY(lock_) = false;
  bool stream_open_ NB_GUARDED_BY(lock_) = true;     // until the stream's user closes it
  bool tcp_closed_ NB_GUARDED_BY(lock_) = false;     // the connection ended
  bool remote_closed_ NB_GUARDED_BY(lock_) = false;  // the peer's FIN came
  bool unread_ NB_GUARDED_BY(lock_) = false;         // readable since the last read that emptied it
  bool close_posted_ NB_GUARDED_BY(lock_) = false;   // SE_CLOSE went to the stream thread
  bool destroy_posted_ NB_GUARDED_BY(lock_) = false;
  int64_t clock_due_ms_ NB_GUARDED_BY(lock_) = -1;  // the pending clock message, -1 none

  // Held while an event is raised on the stream thread, so the channel is
  // never deleted under a running emission.
  std::mutex dispatch_lock_;
};

}  // namespace cricket

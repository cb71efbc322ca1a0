#include "netbridge/p2p/pseudo_tcp_channel.h"

#include <errno.h>
#include <pseudotcp.h>

#include "netbridge/base/logging.h"

namespace cricket {

using talk_base::SR_BLOCK;
using talk_base::SR_EOS;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

// pseudo-TCP calls these only from inside the channel's pseudo_tcp_socket_*
// calls, which are all made under its lock.
struct TcpCallbacks {
  static PseudoTcpChannel* Owner(gpointer data) { return static_cast<PseudoTcpChannel*>(data); }
  static void Opened(PseudoTcpSocket*, gpointer data) {
    PseudoTcpChannel* owner = Owner(data);
    owner->lock_.AssertHeld();
    owner->OnTcpOpened_l();
  }
  static void Readable(PseudoTcpSocket*, gpointer data) {
    PseudoTcpChannel* owner = Owner(data);
    owner->lock_.AssertHeld();
    owner->OnTcpReadable_l();
  }
  static void Writable(PseudoTcpSocket*, gpointer data) {
    PseudoTcpChannel* owner = Owner(data);
    owner->lock_.AssertHeld();
    owner->PostEvent_l(talk_base::SE_WRITE, 0);
  }
  static void Closed(PseudoTcpSocket*, guint32 error, gpointer data) {
    PseudoTcpChannel* owner = Owner(data);
    owner->lock_.AssertHeld();
    owner->OnTcpClosed_l(error);
  }
  static PseudoTcpWriteResult WritePacket(PseudoTcpSocket*, const gchar* buffer, guint32 len, gpointer data) {
    PseudoTcpChannel* owner = Owner(data);
    owner->lock_.AssertHeld();
    return owner->WritePacket_l(buffer, len) ? WR_SUCCESS : WR_FAIL;
  }
};

namespace {
int64_t NowMs() { return g_get_monotonic_time() / 1000; }

struct EventData : talk_base::MessageData {
  EventData(int e, int err) : events(e), error(err) {}
  int events;
  int error;
};
}  // namespace

PseudoTcpChannel::PseudoTcpChannel(talk_base::Thread* stream_thread, Transport* transport)
    : PseudoTcpChannel(stream_thread, transport->worker_thread(),
                       [transport](const std::string& name) { return transport->CreateChannel(name); }) {}

PseudoTcpChannel::PseudoTcpChannel(talk_base::Thread* stream_thread, talk_base::Thread* worker_thread,
                                   ChannelMaker make_channel)
    : stream_thread_(stream_thread), worker_(worker_thread), make_channel_(std::move(make_channel)) {
  ++instances_;
}

PseudoTcpChannel::~PseudoTcpChannel() {
  // Wait for an event being raised on the stream thread; later ones are
  // removed with this handler's messages.
  std::lock_guard<std::mutex> dispatch(dispatch_lock_);
  talk_base::CritScope lock(&lock_);
  if (tcp_) g_object_unref(tcp_);
  tcp_ = nullptr;
  --instances_;
}

bool PseudoTcpChannel::Connect(const std::string& channel_name) {
  TransportChannel* channel = nullptr;
  InvokeOn(worker_, [&] { channel = make_channel_(channel_name); });
  if (!channel) return false;
  InvokeOn(worker_, [&] {
    talk_base::CritScope lock(&lock_);
    channel_name_ = channel_name;
    channel_ = channel;
    channel->SignalReadPacket.connect(this, &PseudoTcpChannel::OnChannelRead);
    channel->SignalWritableState.connect(this, &PseudoTcpChannel::OnChannelWritable);
    channel->SignalDestroyed.connect(this, &PseudoTcpChannel::OnChannelDestroyed);
    PseudoTcpCallbacks callbacks = {this,
                                    &TcpCallbacks::Opened,
                                    &TcpCallbacks::Readable,
                                    &TcpCallbacks::Writable,
                                    &TcpCallbacks::Closed,
                                    &TcpCallbacks::WritePacket};
    tcp_ = pseudo_tcp_socket_new(0, &callbacks);
    // Acks at once and no Nagle: with the delayed ack a loopback transfer
    // crawled at some 160 KB/s, each window waiting for the ack timer.
    g_object_set(tcp_, "ack-delay", 0u, "no-delay", TRUE, nullptr);
  });
  OnChannelWritable(nullptr);
  return true;
}

void PseudoTcpChannel::OnMessage(talk_base::Message* msg) {
  if (RunClosure(msg)) return;
  switch (msg->message_id) {
    case MSG_EVENT: {
      auto* data = static_cast<EventData*>(msg->pdata);
      const int events = data->events, error = data->error;
      delete data;
      msg->pdata = nullptr;
      std::lock_guard<std::mutex> dispatch(dispatch_lock_);
      {
        talk_base::CritScope lock(&lock_);
        if (!stream_open_) return;
      }
      stream_.SignalEvent(&stream_, events, error);
      return;
    }
    case MSG_CLOCK: {
      talk_base::CritScope lock(&lock_);
      clock_due_ms_ = -1;
      if (!tcp_) return;
      pseudo_tcp_socket_notify_clock(tcp_);
      AdjustClock_l();
      return;
    }
    case MSG_DESTROY:
      delete this;
      return;
    default:
      return;
  }
}

// --- worker side ---

void PseudoTcpChannel::OnChannelRead(TransportChannel*, const char* data, size_t len) {
  talk_base::CritScope lock(&lock_);
  // Nothing is taken before this end can answer: a SYN taken while the
  // answer is lost leaves libnice's pseudo-TCP off by the SYN's length once
  // the peer retransmits (a run of bytes delivered twice). The peer's
  // retransmission comes when this end is writable.
  if (!tcp_ || tcp_closed_ || !channel_ || !channel_->writable()) return;
  pseudo_tcp_socket_notify_packet(tcp_, data, static_cast<guint32>(len));
  // pseudo-TCP gives no readable callback for the peer's FIN.
  // A reader with bytes still to read meets the end after them; with none
  // left the stream closes (also for a user that never reads).
  if (!remote_closed_ && pseudo_tcp_socket_is_closed_remotely(tcp_)) {
    remote_closed_ = true;
    PostEvent_l(unread_ ? talk_base::SE_READ : talk_base::SE_CLOSE, 0);
  }
  AdjustClock_l();
}

void PseudoTcpChannel::OnChannelWritable(TransportChannel*) {
  InvokeOn(worker_, [this] {
    talk_base::CritScope lock(&lock_);
    if (!tcp_ || !channel_ || connect_started_ || !channel_->writable()) return;
    // One end opens, the other listens: libnice's pseudo-TCP can come out
    // of a simultaneous open off by the SYN's length (a run of bytes
    // delivered twice). The end with the lower ICE username opens; when
    // the names are not known, both do.
    connect_started_ = true;
    const std::string local = channel_->local_username(), remote = channel_->remote_username();
    if (!local.empty() && !remote.empty() && local > remote) return;
    pseudo_tcp_socket_connect(tcp_);
    AdjustClock_l();
  });
}

void PseudoTcpChannel::OnChannelDestroyed(TransportChannel*) {
  talk_base::CritScope lock(&lock_);
  channel_ = nullptr;
  if (tcp_ && !tcp_closed_) {
    tcp_closed_ = true;
    pseudo_tcp_socket_close(tcp_, TRUE);
  }
  PostEvent_l(talk_base::SE_CLOSE, ECONNABORTED);
  CheckDestroy_l();
}

// --- pseudo-TCP callbacks ---

void PseudoTcpChannel::OnTcpOpened_l() {
  LOG(LS_INFO) << "Pseudo-TCP on " << channel_name_ << " is open";
  PostEvent_l(talk_base::SE_OPEN | talk_base::SE_READ | talk_base::SE_WRITE, 0);
}

void PseudoTcpChannel::OnTcpReadable_l() {
  unread_ = true;
  PostEvent_l(talk_base::SE_READ, 0);
}

void PseudoTcpChannel::OnTcpClosed_l(uint32_t error) {
  LOG(LS_INFO) << "Pseudo-TCP on " << channel_name_ << " closed (" << error << ")";
  tcp_closed_ = true;
  PostEvent_l(talk_base::SE_CLOSE, static_cast<int>(error));
  CheckDestroy_l();
}

bool PseudoTcpChannel::WritePacket_l(const char* buffer, uint32_t len) {
  if (!channel_) return false;
  // A packet the channel cannot take now is lost like a datagram: the
  // retransmission brings it again (a failure would end the connection).
  channel_->SendPacket(buffer, len);
  return true;
}

// --- shared, lock_ held ---

void PseudoTcpChannel::PostEvent_l(int events, int error) {
  if (!stream_open_ || close_posted_) return;
  if (events & talk_base::SE_CLOSE) close_posted_ = true;
  stream_thread_->Post(this, MSG_EVENT, new EventData(events, error));
}

void PseudoTcpChannel::AdjustClock_l() {
  guint64 due = 0;
  if (!tcp_ || !pseudo_tcp_socket_get_next_clock(tcp_, &due)) {
    CheckDestroy_l();
    return;
  }
  const int64_t due_ms = static_cast<int64_t>(due);
  if (clock_due_ms_ >= 0 && clock_due_ms_ <= due_ms) return;
  worker_->Clear(this, MSG_CLOCK);
  clock_due_ms_ = due_ms;
  const int64_t delay = due_ms - NowMs();
  worker_->PostDelayed(delay > 0 ? static_cast<int>(delay) : 0, this, MSG_CLOCK);
}

void PseudoTcpChannel::CheckDestroy_l() {
  if (stream_open_ || destroy_posted_) return;
  if (channel_ && !tcp_closed_) return;
  destroy_posted_ = true;
  // Deleted on the worker, where the channel's signals and the clock run.
  worker_->Clear(this, MSG_CLOCK);
  worker_->Post(this, MSG_DESTROY);
}

void PseudoTcpChannel::Close_l() {
  if (!stream_open_) return;
  stream_open_ = false;
  stream_thread_->Clear(this, MSG_EVENT);
  if (tcp_ && !tcp_closed_) {
    // Graceful: a FIN after the data written so far. (libnice 0.1.21 then
    // recovers unacknowledged data one segment per timeout, so a close right
    // behind a large write ends slowly; netbridge closes only on the peer's
    // close or the channel's end.)
    pseudo_tcp_socket_close(tcp_, FALSE);
    AdjustClock_l();
  }
  CheckDestroy_l();
}

StreamResult PseudoTcpChannel::Read_l(void* buffer, size_t len, size_t* read, int* error) {
  if (!stream_open_ || !tcp_) return SR_EOS;
  // pseudo-TCP reports readable again only after a read that would block,
  // so read until it blocks or the buffer is full; a full buffer is
  // reported readable again at once, while bytes may remain.
  char* out = static_cast<char*>(buffer);
  size_t total = 0;
  bool eof = false;
  int e = 0;
  while (total < len) {
    const gint n = pseudo_tcp_socket_recv(tcp_, out + total, len - total);
    if (n > 0) {
      total += static_cast<size_t>(n);
    } else {
      if (n == 0)
        eof = true;
      else
        e = pseudo_tcp_socket_get_error(tcp_);
      break;
    }
  }
  if (total < len) unread_ = false;
  if (total > 0) {
    if (read) *read = total;
    AdjustClock_l();
    if (total == len)
      PostEvent_l(talk_base::SE_READ, 0);
    else if (eof)
      PostEvent_l(talk_base::SE_CLOSE, 0);
    return SR_SUCCESS;
  }
  if (eof) {
    PostEvent_l(talk_base::SE_CLOSE, 0);
    return SR_EOS;
  }
  if (error) *error = e;
  return e == EWOULDBLOCK ? SR_BLOCK : SR_ERROR;
}

StreamResult PseudoTcpChannel::Write_l(const void* data, size_t len, size_t* written, int* error) {
  if (!stream_open_ || !tcp_ || tcp_closed_) return SR_EOS;
  const gint n = pseudo_tcp_socket_send(tcp_, static_cast<const char*>(data), static_cast<guint32>(len));
  if (n >= 0) {
    if (written) *written = static_cast<size_t>(n);
    AdjustClock_l();
    return SR_SUCCESS;
  }
  const int e = pseudo_tcp_socket_get_error(tcp_);
  if (error) *error = e;
  return e == EWOULDBLOCK || e == ENOTCONN ? SR_BLOCK : SR_ERROR;
}

// --- the stream (stream thread) ---

talk_base::StreamState PseudoTcpChannel::Stream::GetState() const {
  talk_base::CritScope lock(&owner_->lock_);
  if (!owner_->stream_open_ || owner_->tcp_closed_ || !owner_->tcp_) return talk_base::SS_CLOSED;
  PseudoTcpState state = PSEUDO_TCP_LISTEN;
  g_object_get(owner_->tcp_, "state", &state, nullptr);
  return state == PSEUDO_TCP_ESTABLISHED ? talk_base::SS_OPEN : talk_base::SS_OPENING;
}

StreamResult PseudoTcpChannel::Stream::Read(void* buffer, size_t len, size_t* read, int* error) {
  talk_base::CritScope lock(&owner_->lock_);
  return owner_->Read_l(buffer, len, read, error);
}

StreamResult PseudoTcpChannel::Stream::Write(const void* data, size_t len, size_t* written, int* error) {
  talk_base::CritScope lock(&owner_->lock_);
  return owner_->Write_l(data, len, written, error);
}

void PseudoTcpChannel::Stream::Close() {
  talk_base::CritScope lock(&owner_->lock_);
  owner_->Close_l();
}

}  // namespace cricket

/*
 * Implements the test viewer on three threads: signalling, where the session layer and XMPP login
 * live, a worker for transports, and a stream thread for the pseudo-TCP streams of the data
 * contents. Every public call hops onto the thread that owns what it touches with InvokeOn.
 * Whatever arrives is recorded inside Notify, under `lock`, and read or waited on through WaitFor.
 * Teardown always runs in the same order: close the streams, shut the session layer down on
 * signalling, fence the worker, drop the streams, and only then stop the threads.
 */
#include "netbridge/tests/peer/viewer_peer.h"

#include <gloox/client.h>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <chrono>
#include <cstring>

#include "audpump/tests/audio_link_peer.h"
#include "common/wire_bytes.h"
#include "common/wire_media.h"
#include "deskhost/tests/viewer/viewer_client.h"
#include "netbridge/base/sigslot.h"
#include "netbridge/base/thread.h"
#include "netbridge/p2p/invoke.h"
#include "netbridge/p2p/port_allocator.h"
#include "netbridge/p2p/session.h"
#include "netbridge/p2p/session_manager.h"
#include "netbridge/p2p/session_manager_task.h"
#include "netbridge/session/cvr/media_description.h"
#include "netbridge/xmpp/xmpp_pump.h"
#include "netbridge/xmpp/xmpp_socket.h"
#include "netbridge/base/stream.h"
#include "netbridge/p2p/pseudo_tcp_channel.h"
#include "tests/support/wait_until.h"

namespace cv::netbridge::test {

namespace {

// The order in which kinds are registered with the session manager and tried by KindOf; every kind
// appears once.
constexpr PeerKind kKinds[] = {PeerKind::kControl, PeerKind::kRVideo, PeerKind::kRtp, PeerKind::kRVoice};

}  // namespace

// Takes the fixed 12-byte header, then skips CSRCs, extension and padding. For example, a first
// byte of 0x82 is version 2 with two CSRCs, so the payload starts at 20.
std::optional<RtpPacket> ParseRtp(const uint8_t* data, size_t len) {
  if (len < 12 || (data[0] >> 6) != 2) return std::nullopt;
  const wire::Bytes b(data, len);
  RtpPacket p;
  p.marker = (data[1] & 0x80) != 0;
  p.payload_type = data[1] & 0x7f;
  p.sequence = wire::GetU16Be(b, 2);
  p.timestamp = wire::GetU32Be(b, 4);
  p.ssrc = wire::GetU32Be(b, 8);
  // The low nibble of byte 0 is the CSRC count, four bytes each.
  size_t start = 12 + 4u * (data[0] & 0x0f);
  if (len < start) return std::nullopt;
  if (data[0] & 0x10) {  // header extension
    if (len < start + 4) return std::nullopt;
    // The extension has a 4-byte header whose second half counts 32-bit words, so a count of 1
    // moves the start by 8 bytes.
    start += 4 + 4u * wire::GetU16Be(b, start + 2);
    if (len < start) return std::nullopt;
  }
  size_t end = len;
  // A pad count of 0, or one that would reach back into the header, makes the packet rejected
  // rather than trimmed.
  if (data[0] & 0x20) {  // padding: its count is the last byte
    const size_t pad = data[len - 1];
    if (pad == 0 || end < start + pad) return std::nullopt;
    end -= pad;
  }
  p.payload.assign(data + start, data + end);
  return p;
}

// Appends the new bytes, then decodes every whole kSize record from the front. Any tail shorter
// than a record waits for the next call, so one and a half records yield one report and keep the
// half. A record that fails to decode is still consumed and simply dropped.
void LinkReportReader::Add(const uint8_t* data, size_t len) {
  pending_.insert(pending_.end(), data, data + len);
  size_t at = 0;
  for (; pending_.size() - at >= LinkReport::kSize; at += LinkReport::kSize) {
    if (auto r = LinkReport::Decode(wire::Bytes(pending_.data() + at, LinkReport::kSize))) reports_.push_back(*r);
  }
  // The consumed prefix is erased once per call, after the loop, not once per record.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

// The exchange leaves the list empty, so each report is handed out only once.
std::vector<LinkReport> LinkReportReader::TakeReports() { return std::exchange(reports_, {}); }

// Cuts frames as header plus `length` body bytes. Once broken, every later call returns at once
// and what is pending is never looked at again.
void RVideoReader::Add(const uint8_t* data, size_t len) {
  if (broken_) return;
  pending_.insert(pending_.end(), data, data + len);
  size_t at = 0;
  while (pending_.size() - at >= RVideoFrameHeader::kSize) {
    auto h = RVideoFrameHeader::Decode(wire::Bytes(pending_.data() + at, RVideoFrameHeader::kSize));
    // An undecodable header or an oversized length stops all parsing; only the frames before it
    // are kept.
    if (!h || h->length > max_frame_) {
      broken_ = true;
      break;
    }
    // The body is incomplete: the header is kept unconsumed and decoded again when more bytes
    // arrive.
    if (pending_.size() - at - RVideoFrameHeader::kSize < h->length) break;
    const uint8_t* body = pending_.data() + at + RVideoFrameHeader::kSize;
    frames_.push_back(RVideoFrame{h->sequence, std::vector<uint8_t>(body, body + h->length)});
    at += RVideoFrameHeader::kSize + h->length;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<RVideoFrame> RVideoReader::TakeFrames() { return std::exchange(frames_, {}); }

// Returns "" only for a value outside the enum.
const char* PeerKindNamespace(PeerKind kind) {
  switch (kind) {
    case PeerKind::kControl:
      return cricket::NS_CONTROL_DESC;
    case PeerKind::kRVideo:
      return cricket::NS_RVIDEO_DESC;
    case PeerKind::kRtp:
      return cricket::NS_JINGLE_RTP;
    case PeerKind::kRVoice:
      return cricket::NS_RVOICE_DESC;
  }
  return "";
}

// The RTP kind uses the literal names "rtp" and "rtcp"; OnPacket parses RTP only on a channel
// named "rtp".
std::vector<std::string> PeerKindChannels(PeerKind kind) {
  switch (kind) {
    case PeerKind::kControl:
      return {cricket::CN_CONTROL};
    case PeerKind::kRVideo:
      return {cricket::CN_RVIDEO};
    case PeerKind::kRtp:
      return {"rtp", "rtcp"};
    case PeerKind::kRVoice:
      return {cricket::CN_RVOICE};
  }
  return {};
}

// Repacks each RTP payload with its RTP timestamp as the stamp and leaves decoding and error
// counting to DecodeCelt.
std::vector<float> DecodeCeltPayloads(const std::vector<RtpPacket>& packets, uint32_t rate, int* errors) {
  std::vector<audpump::test::AudioLinkPeer::Packet> frames;
  frames.reserve(packets.size());
  for (const RtpPacket& p : packets) {
    audpump::test::AudioLinkPeer::Packet f;
    f.length = static_cast<uint32_t>(p.payload.size());
    f.stamp = p.timestamp;
    f.payload = p.payload;
    frames.push_back(std::move(f));
  }
  return audpump::test::DecodeCelt(frames, rate, errors);
}

// The single content is always named "content" and carries an empty ContentDescription. The offer
// and the accept's parsed description are both built this way.
std::unique_ptr<cricket::SessionDescription> OneContentDescription(const std::string& ns) {
  auto d = std::make_unique<cricket::SessionDescription>();
  d->AddContent("content", ns, std::make_unique<cricket::ContentDescription>());
  return d;
}

// Returns null for a missing or empty description. Only the first content's type is written, as
// the element's namespace.
std::unique_ptr<buzz::XmlElement> DescriptionElement(const cricket::SessionDescription* description) {
  if (!description || description->contents().empty()) return nullptr;
  const std::string& ns = description->contents().front().type;
  auto e = std::make_unique<buzz::XmlElement>("description");
  e->setXmlns(ns);
  if (ns == cricket::NS_JINGLE_RTP) e->addAttribute("rtp", "1");
  return e;
}

// Runs a closure posted behind everything already posted to a thread, and
// tells when it ran: what the thread was asked to do before has been done.
class PostedFence : public cricket::ClosureHandler {
 public:
  // Returns false if the closure has not run within `timeout_ms`. Because the predicate checks
  // `passed_`, a closure that ran before the wait began still counts.
  bool Pass(talk_base::Thread* thread, int timeout_ms) {
    PostClosure(thread, [this] {
      std::lock_guard<std::mutex> l(lock_);
      passed_ = true;
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> l(lock_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return passed_; });
  }
  void OnMessage(talk_base::Message* msg) override { RunClosure(msg); }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool passed_ = false;
};

// Everything below the public calls. Session objects are touched on the
// signalling thread only; what the tests read is kept under `lock`.
struct ViewerPeer::Impl : public cricket::SessionClient, public sigslot::has_slots {
  // `allocator` reads `options` after it was moved in; this works only because `options` is
  // declared before `allocator` below. The ViewerPeer destructor stops the threads in reverse
  // order.
  explicit Impl(ViewerPeerOptions o) : options(std::move(o)), allocator(options.local_addresses) {
    signaling.Start();
    worker.Start();
    stream_thread.Start();
  }

  // Every kind except RTP is carried as a pseudo-TCP stream over its single channel.
  bool IsStream(PeerKind kind) const { return kind != PeerKind::kRtp; }

  // Signalling thread: the kind's channels for a new session.
  void MakeChannels(PeerKind kind, cricket::Session* session) {
    // Any earlier stream of this kind is closed and dropped on the stream thread first, so a
    // reopened kind starts with a fresh PeerStream.
    if (IsStream(kind)) {
      cricket::InvokeOn(&stream_thread, [&] {
        if (auto it = streams.find(kind); it != streams.end()) it->second->Close();
        streams.erase(kind);
      });
      // If Connect fails, the channel is deleted and the session gets no stream for this kind.
      // After a successful Connect, the pointer is not kept here.
      auto* tcp = new cricket::PseudoTcpChannel(&stream_thread, session->transport());
      if (!tcp->Connect(PeerKindChannels(kind).front())) {
        delete tcp;
        return;
      }
      streams[kind] = std::make_unique<PeerStream>(
          tcp->GetStream(),
          [this, kind](const uint8_t* data, size_t len, bool closed) { OnStreamBytes(kind, data, len, closed); });
      // Raw pseudo-TCP segments on the channel are also counted by OnPacket, if the session has
      // the channel.
      if (cricket::TransportChannel* c = session->GetChannel(PeerKindChannels(kind).front()))
        c->SignalReadPacket.connect(this, &Impl::OnPacket);
      return;
    }
    // RTP gets plain datagram channels, created on the session and watched directly.
    for (const std::string& name : PeerKindChannels(kind)) {
      if (cricket::TransportChannel* c = session->CreateChannel(name))
        c->SignalReadPacket.connect(this, &Impl::OnPacket);
    }
  }

  // Stream thread.
  void OnStreamBytes(PeerKind kind, const uint8_t* data, size_t len, bool closed) {
    // All of it runs inside Notify, so waiters wake on each piece. A close only marks the kind;
    // RVoice bytes are counted but not parsed.
    Notify([&] {
      if (closed) {
        streams_closed[kind] = true;
        return;
      }
      stream_bytes[kind] += len;
      if (kind == PeerKind::kControl) {
        reports.Add(data, len);
        for (const LinkReport& r : reports.TakeReports()) link_reports.push_back(r);
      } else if (kind == PeerKind::kRVideo) {
        video.Add(data, len);
        for (RVideoFrame& f : video.TakeFrames()) frames.push_back(std::move(f));
      }
    });
  }

  // Returns false when the kind has no stream: it was never opened, its Connect failed, or it was
  // forgotten.
  bool QueueOnStream(PeerKind kind, const std::vector<uint8_t>& bytes) {
    bool queued = false;
    cricket::InvokeOn(&stream_thread, [&] {
      auto it = streams.find(kind);
      if (it == streams.end()) return;
      it->second->Queue(bytes);
      queued = true;
    });
    return queued;
  }

  // Closes this side of every stream (stream thread) and, once the session
  // layer is gone, waits for the pseudo-TCP channels' own deletion on the
  // worker.
  void CloseStreams() {
    cricket::InvokeOn(&stream_thread, [&] {
      for (auto& [kind, s] : streams) s->Close();
    });
  }
  // The fence lets work already posted to the worker run before the PeerStreams are destroyed on
  // the stream thread. Its result is ignored, so after 5 s the streams are cleared anyway.
  void ForgetStreams() {
    PostedFence().Pass(&worker, 5000);
    cricket::InvokeOn(&stream_thread, [&] { streams.clear(); });
  }

  void OnSignaling(const std::function<void()>& f) { cricket::InvokeOn(&signaling, f); }

  // The predicate runs under `lock`, the same mutex Notify holds while it records.
  template <class Pred>
  bool WaitFor(int timeout_ms, Pred done) const {
    return cv::test::WaitUntil(lock, changed, done, timeout_ms);
  }
  // Waiters are woken only after the lock is released.
  void Notify(const std::function<void()>& f) {
    {
      std::lock_guard<std::mutex> l(lock);
      f();
    }
    changed.notify_all();
  }

  // Signalling thread.
  void OnXmppState(int state) {
    // The session manager and its task are made only once, on the first STATE_OPEN, with every
    // kind's namespace routed to this client. Only then does `ready` turn true.
    if (state == buzz::STATE_OPEN && !manager) {
      manager = std::make_unique<cricket::SessionManager>(&allocator, &worker);
      for (PeerKind k : kKinds) manager->AddClient(PeerKindNamespace(k), this);
      task = std::make_unique<cricket::SessionManagerTask>(pump->client(), manager.get());
      task->Start();
      Notify([&] { ready = true; });
    }
    // Every state change is recorded, and the JID is left empty when the pump has no client.
    Notify([&] {
      xmpp_state = state;
      xmpp_error = pump->error();
      jid = pump->client() ? pump->client()->jid().full() : std::string();
    });
  }

  // nullopt for any namespace that is not one of kKinds.
  static std::optional<PeerKind> KindOf(const std::string& ns) {
    for (PeerKind k : kKinds) {
      if (ns == PeerKindNamespace(k)) return k;
    }
    return std::nullopt;
  }

  // Sessions in foreign namespaces are ignored. For the rest, each state except DEINIT is appended
  // to the kind's history.
  void OnSessionState(cricket::Session* session, cricket::Session::State state) {
    auto kind = KindOf(session->content_type());
    // The end is recorded once, by OnSessionDestroy.
    if (!kind || state == cricket::Session::STATE_DEINIT) return;
    Notify([&] { states[*kind].push_back(state); });
  }

  // RTP is parsed before taking the lock. Counts are kept per channel name, so same-named channels
  // of different sessions share one count.
  void OnPacket(cricket::TransportChannel* channel, const char* data, size_t len) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    std::optional<RtpPacket> rtp;
    if (channel->name() == "rtp") rtp = ParseRtp(bytes, len);
    Notify([&] {
      ++packets[channel->name()];
      if (rtp) rtp_packets.push_back(std::move(*rtp));
    });
  }

  // cricket::SessionClient
  void OnSessionCreate(cricket::Session* session, bool received_initiate) override {
    // A viewer takes no sessions: it offers them.
    if (received_initiate) session->Reject();
  }
  // Clearing the pointer makes later Open, Terminate and SendPacket calls see no session of that
  // kind. The recorded DEINIT is what WaitEnded looks for.
  void OnSessionDestroy(cricket::Session* session) override {
    for (auto& [kind, s] : sessions) {
      if (s != session) continue;
      s = nullptr;
      Notify([&, k = kind] { states[k].push_back(cricket::Session::STATE_DEINIT); });
    }
  }
  // Only for an accept: the viewer takes no initiates.
  std::unique_ptr<cricket::SessionDescription> CreateSessionDescription(const buzz::XmlElement* element) override {
    // The accept's XML is kept only for a known namespace, but a one-content description is
    // returned for any namespace.
    if (auto kind = KindOf(element->xmlns())) Notify([&] { accept_descriptions[*kind] = element->xml(); });
    return OneContentDescription(element->xmlns());
  }
  std::unique_ptr<buzz::XmlElement> TranslateSessionDescription(
      const cricket::SessionDescription* description) override {
    return DescriptionElement(description);
  }

  // Signalling thread: ends the session layer and the login. `abrupt` cuts
  // the TCP connection first, so nothing more reaches the server.
  void Shutdown(bool abrupt) {
    // The abrupt path closes the socket before anything else, so the terminates and logout below
    // never reach the server.
    if (abrupt && pump && pump->client() && pump->client()->connectionImpl())
      pump->client()->connectionImpl()->disconnect();
    // On the orderly path, each live session is terminated while the manager still exists.
    if (!abrupt && manager) {
      for (auto& [kind, s] : sessions) {
        if (s) s->Terminate();
      }
    }
    // The task, built around `manager.get()`, goes before the manager it points to.
    task.reset();
    manager.reset();
    if (pump) pump->Logout();
    pump.reset();
    Notify([&] { ready = false; });
  }

  ViewerPeerOptions options;
  talk_base::Thread signaling;
  talk_base::Thread worker;
  talk_base::Thread stream_thread;
  cricket::PortAllocator allocator;
  std::map<PeerKind, std::unique_ptr<PeerStream>> streams;  // stream thread
  // Signalling thread.
  std::unique_ptr<buzz::XmppPump> pump;
  std::unique_ptr<cricket::SessionManager> manager;
  std::unique_ptr<cricket::SessionManagerTask> task;
  std::map<PeerKind, cricket::Session*> sessions;

  mutable std::mutex lock;
  mutable std::condition_variable changed;
  bool ready = false;
  int xmpp_state = 0;
  int xmpp_error = 0;
  std::string jid;
  std::map<PeerKind, std::vector<int>> states;
  std::map<PeerKind, std::string> accept_descriptions;
  std::map<PeerKind, std::string> sids;
  std::map<std::string, size_t> packets;
  std::vector<RtpPacket> rtp_packets;
  LinkReportReader reports;
  RVideoReader video;
  std::vector<LinkReport> link_reports;
  std::vector<RVideoFrame> frames;
  std::map<PeerKind, size_t> stream_bytes;
  std::map<PeerKind, bool> streams_closed;
};

ViewerPeer::ViewerPeer(ViewerPeerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The streams are closed before the session layer goes, and forgotten only after the worker fence;
// the threads are stopped last, stream thread first.
ViewerPeer::~ViewerPeer() {
  impl_->CloseStreams();
  impl_->OnSignaling([&] { impl_->Shutdown(false); });
  impl_->ForgetStreams();
  impl_->stream_thread.Stop();
  impl_->worker.Stop();
  impl_->signaling.Stop();
}

// Does nothing new when a pump already exists, and then returns at once if that login is ready.
bool ViewerPeer::Login(int timeout_ms) {
  impl_->OnSignaling([&] {
    if (impl_->pump) return;
    buzz::XmppClientSettings s;
    s.user = impl_->options.user;
    s.password = impl_->options.password;
    s.resource = impl_->options.resource;
    s.host = impl_->options.domain;
    s.server_host = impl_->options.server_host;
    s.server_port = impl_->options.server_port;
    s.ca_file = impl_->options.ca_file;
    impl_->pump = std::make_unique<buzz::XmppPump>();
    impl_->pump->SignalStateChange.connect(impl_.get(), &Impl::OnXmppState);
    impl_->pump->DoLogin(s, new buzz::XmppSocket(s.server_host, s.server_port), nullptr);
  });
  // STATE_CLOSED ends the wait early on a login error, and the result is still false because
  // `ready` is unset.
  return impl_->WaitFor(timeout_ms, [&] { return impl_->ready || impl_->xmpp_state == buzz::STATE_CLOSED; }) &&
         impl_->ready;
}

std::string ViewerPeer::jid() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->jid;
}
int ViewerPeer::xmpp_state() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->xmpp_state;
}
int ViewerPeer::xmpp_error() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->xmpp_error;
}

// Fails when not logged in or when the kind still has a live session. The session's local side is
// this peer's own full JID.
bool ViewerPeer::Open(PeerKind kind, const std::string& to) {
  bool ok = false;
  impl_->OnSignaling([&] {
    if (!impl_->manager || impl_->sessions[kind]) return;
    const std::string ns = PeerKindNamespace(kind);
    cricket::Session* session = impl_->manager->CreateSession(impl_->pump->client()->jid().full(), ns);
    impl_->sessions[kind] = session;
    // The history, accept and session id are reset before SignalState is connected, so the new
    // session's record starts empty.
    impl_->Notify([&] {
      impl_->states[kind].clear();
      impl_->accept_descriptions.erase(kind);
      impl_->sids[kind] = session->id();
    });
    session->SignalState.connect(impl_.get(), &Impl::OnSessionState);
    impl_->Notify([&] { impl_->streams_closed[kind] = false; });
    // The channels exist before Initiate is sent.
    impl_->MakeChannels(kind, session);
    ok = session->Initiate(to, OneContentDescription(ns), cricket::SessionDialect::kCandidates);
  });
  return ok;
}

std::vector<int> ViewerPeer::States(PeerKind kind) const {
  std::lock_guard<std::mutex> l(impl_->lock);
  auto it = impl_->states.find(kind);
  return it == impl_->states.end() ? std::vector<int>{} : it->second;
}

// True if the state appears anywhere in the history, so a state passed earlier still counts.
bool ViewerPeer::WaitState(PeerKind kind, int state, int timeout_ms) const {
  return impl_->WaitFor(timeout_ms, [&] {
    const auto& s = impl_->states[kind];
    return std::find(s.begin(), s.end(), state) != s.end();
  });
}

// Returns "" until an accept was parsed for the kind's current session.
std::string ViewerPeer::AcceptDescription(PeerKind kind) const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->accept_descriptions[kind];
}

std::string ViewerPeer::session_id(PeerKind kind) const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->sids[kind];
}

// False when the kind has no live session or Terminate refuses.
bool ViewerPeer::Terminate(PeerKind kind) {
  bool ok = false;
  impl_->OnSignaling([&] {
    if (cricket::Session* s = impl_->sessions[kind]) ok = s->Terminate();
  });
  return ok;
}

// Follows the same order as Logout, but the connection is cut before anything is said to the
// server.
void ViewerPeer::LeaveAbruptly() {
  impl_->CloseStreams();
  impl_->OnSignaling([&] { impl_->Shutdown(true); });
  impl_->ForgetStreams();
}

void ViewerPeer::Logout() {
  impl_->CloseStreams();
  impl_->OnSignaling([&] { impl_->Shutdown(false); });
  impl_->ForgetStreams();
}

// Zero for a channel name never seen.
size_t ViewerPeer::packets_received(const std::string& channel) const {
  std::lock_guard<std::mutex> l(impl_->lock);
  auto it = impl_->packets.find(channel);
  return it == impl_->packets.end() ? 0 : it->second;
}

// False when the control stream does not exist.
bool ViewerPeer::SendControl(const std::vector<uint8_t>& bytes) {
  return impl_->QueueOnStream(PeerKind::kControl, bytes);
}

bool ViewerPeer::SendAuthRequest(const std::string& password, uint16_t width, uint16_t height) {
  return SendControl(cv::test::AuthRequestBytes(cv::test::MakeAuthRequest(password, width, height)));
}

// A frame acknowledgement is an input record with lparam 0.
bool ViewerPeer::SendFrameAck(uint32_t wparam) { return SendInput(CONTROL_MSG_FRAMEACK, wparam, 0); }

bool ViewerPeer::SendInput(uint32_t type, uint32_t wparam, uint32_t lparam) {
  const auto record = ControlMessage{type, wparam, lparam}.Encode();
  return SendControl(std::vector<uint8_t>(record.begin(), record.end()));
}

std::vector<LinkReport> ViewerPeer::LinkReports() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->link_reports;
}

bool ViewerPeer::WaitLinkReports(size_t count, int timeout_ms) const {
  return impl_->WaitFor(timeout_ms, [&] { return impl_->link_reports.size() >= count; });
}

std::vector<RVideoFrame> ViewerPeer::Frames() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->frames;
}

bool ViewerPeer::WaitFrames(size_t count, int timeout_ms) const {
  return impl_->WaitFor(timeout_ms, [&] { return impl_->frames.size() >= count; });
}

// `frames` is only appended to, so an index stays valid once it has been reached.
std::optional<RVideoFrame> ViewerPeer::FrameAt(size_t index, int timeout_ms) const {
  if (!WaitFrames(index + 1, timeout_ms)) return std::nullopt;
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->frames[index];
}

size_t ViewerPeer::stream_bytes(PeerKind kind) const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->stream_bytes[kind];
}

bool ViewerPeer::stream_closed(PeerKind kind) const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->streams_closed[kind];
}

bool ViewerPeer::WaitPackets(const std::string& channel, size_t count, int timeout_ms) const {
  return impl_->WaitFor(timeout_ms, [&] { return impl_->packets[channel] >= count; });
}

// `sent` stays -1 without a session or channel, so true means the whole buffer went out in one
// packet.
bool ViewerPeer::SendPacket(PeerKind kind, const std::string& channel, const std::vector<uint8_t>& bytes) {
  int sent = -1;
  impl_->OnSignaling([&] {
    cricket::Session* s = impl_->sessions[kind];
    cricket::TransportChannel* c = s ? s->GetChannel(channel) : nullptr;
    if (c) sent = c->SendPacket(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
  return sent == static_cast<int>(bytes.size());
}

// The channel is queried on the signalling thread, where the session lives.
bool ViewerPeer::channel_writable(PeerKind kind, const std::string& channel) const {
  bool writable = false;
  impl_->OnSignaling([&] {
    cricket::Session* s = impl_->sessions[kind];
    cricket::TransportChannel* c = s ? s->GetChannel(channel) : nullptr;
    writable = c && c->writable();
  });
  return writable;
}

std::vector<RtpPacket> ViewerPeer::RtpPackets() const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->rtp_packets;
}

bool ViewerPeer::WaitRtp(size_t count, int timeout_ms) const {
  return impl_->WaitFor(timeout_ms, [&] { return impl_->rtp_packets.size() >= count; });
}

}  // namespace cv::netbridge::test

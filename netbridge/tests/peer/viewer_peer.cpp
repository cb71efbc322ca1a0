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

namespace cv::netbridge::test {

namespace {

constexpr PeerKind kKinds[] = {PeerKind::kControl, PeerKind::kRVideo, PeerKind::kRtp, PeerKind::kRVoice};

}  // namespace

std::optional<RtpPacket> ParseRtp(const uint8_t* data, size_t len) {
  if (len < 12 || (data[0] >> 6) != 2) return std::nullopt;
  const wire::Bytes b(data, len);
  RtpPacket p;
  p.marker = (data[1] & 0x80) != 0;
  p.payload_type = data[1] & 0x7f;
  p.sequence = wire::GetU16Be(b, 2);
  p.timestamp = wire::GetU32Be(b, 4);
  p.ssrc = wire::GetU32Be(b, 8);
  size_t start = 12 + 4u * (data[0] & 0x0f);
  if (len < start) return std::nullopt;
  if (data[0] & 0x10) {  // header extension
    if (len < start + 4) return std::nullopt;
    start += 4 + 4u * wire::GetU16Be(b, start + 2);
    if (len < start) return std::nullopt;
  }
  size_t end = len;
  if (data[0] & 0x20) {  // padding: its count is the last byte
    const size_t pad = data[len - 1];
    if (pad == 0 || end < start + pad) return std::nullopt;
    end -= pad;
  }
  p.payload.assign(data + start, data + end);
  return p;
}

void LinkReportReader::Add(const uint8_t* data, size_t len) {
  pending_.insert(pending_.end(), data, data + len);
  size_t at = 0;
  for (; pending_.size() - at >= LinkReport::kSize; at += LinkReport::kSize) {
    if (auto r = LinkReport::Decode(wire::Bytes(pending_.data() + at, LinkReport::kSize))) reports_.push_back(*r);
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<LinkReport> LinkReportReader::TakeReports() { return std::exchange(reports_, {}); }

void RVideoReader::Add(const uint8_t* data, size_t len) {
  if (broken_) return;
  pending_.insert(pending_.end(), data, data + len);
  size_t at = 0;
  while (pending_.size() - at >= RVideoFrameHeader::kSize) {
    auto h = RVideoFrameHeader::Decode(wire::Bytes(pending_.data() + at, RVideoFrameHeader::kSize));
    if (!h || h->length > max_frame_) {
      broken_ = true;
      break;
    }
    if (pending_.size() - at - RVideoFrameHeader::kSize < h->length) break;
    const uint8_t* body = pending_.data() + at + RVideoFrameHeader::kSize;
    frames_.push_back(RVideoFrame{h->sequence, std::vector<uint8_t>(body, body + h->length)});
    at += RVideoFrameHeader::kSize + h->length;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<RVideoFrame> RVideoReader::TakeFrames() { return std::exchange(frames_, {}); }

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

std::unique_ptr<cricket::SessionDescription> OneContentDescription(const std::string& ns) {
  auto d = std::make_unique<cricket::SessionDescription>();
  d->AddContent("content", ns, std::make_unique<cricket::ContentDescription>());
  return d;
}

std::unique_ptr<buzz::XmlElement> DescriptionElement(const cricket::SessionDescription* description) {
  if (!description || description->contents().empty()) return nullptr;
  const std::string& ns = description->contents().front().type;
  auto e = std::make_unique<buzz::XmlElement>("description");
  e->setXmlns(ns);
  if (ns == cricket::NS_JINGLE_RTP) e->addAttribute("rtp", "1");
  return e;
}

// Everything below the public calls. Session objects are touched on the
// signalling thread only; what the tests read is kept under `lock`.
struct ViewerPeer::Impl : public cricket::SessionClient, public sigslot::has_slots {
  explicit Impl(ViewerPeerOptions o) : options(std::move(o)), allocator(options.local_addresses) {
    signaling.Start();
    worker.Start();
  }

  void OnSignaling(const std::function<void()>& f) { cricket::InvokeOn(&signaling, f); }

  template <class Pred>
  bool WaitFor(int timeout_ms, Pred done) const {
    std::unique_lock<std::mutex> l(lock);
    return changed.wait_for(l, std::chrono::milliseconds(timeout_ms), done);
  }
  void Notify(const std::function<void()>& f) {
    {
      std::lock_guard<std::mutex> l(lock);
      f();
    }
    changed.notify_all();
  }

  // Signalling thread.
  void OnXmppState(int state) {
    if (state == buzz::STATE_OPEN && !manager) {
      manager = std::make_unique<cricket::SessionManager>(&allocator, &worker);
      for (PeerKind k : kKinds) manager->AddClient(PeerKindNamespace(k), this);
      task = std::make_unique<cricket::SessionManagerTask>(pump->client(), manager.get());
      task->Start();
      Notify([&] { ready = true; });
    }
    Notify([&] {
      xmpp_state = state;
      xmpp_error = pump->error();
      jid = pump->client() ? pump->client()->jid().full() : std::string();
    });
  }

  static std::optional<PeerKind> KindOf(const std::string& ns) {
    for (PeerKind k : kKinds) {
      if (ns == PeerKindNamespace(k)) return k;
    }
    return std::nullopt;
  }

  void OnSessionState(cricket::Session* session, cricket::Session::State state) {
    auto kind = KindOf(session->content_type());
    // The end is recorded once, by OnSessionDestroy.
    if (!kind || state == cricket::Session::STATE_DEINIT) return;
    Notify([&] { states[*kind].push_back(state); });
  }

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
  void OnSessionDestroy(cricket::Session* session) override {
    for (auto& [kind, s] : sessions) {
      if (s != session) continue;
      s = nullptr;
      Notify([&, k = kind] { states[k].push_back(cricket::Session::STATE_DEINIT); });
    }
  }
  std::unique_ptr<cricket::SessionDescription> CreateSessionDescription(const buzz::XmlElement* element) override {
    return OneContentDescription(element->xmlns());
  }
  std::unique_ptr<buzz::XmlElement> TranslateSessionDescription(
      const cricket::SessionDescription* description) override {
    return DescriptionElement(description);
  }

  // Signalling thread: ends the session layer and the login. `abrupt` cuts
  // the TCP connection first, so nothing more reaches the server.
  void Shutdown(bool abrupt) {
    if (abrupt && pump && pump->client() && pump->client()->connectionImpl())
      pump->client()->connectionImpl()->disconnect();
    if (!abrupt && manager) {
      for (auto& [kind, s] : sessions) {
        if (s) s->Terminate();
      }
    }
    task.reset();
    manager.reset();
    if (pump) pump->Logout();
    pump.reset();
    Notify([&] { ready = false; });
  }

  ViewerPeerOptions options;
  talk_base::Thread signaling;
  talk_base::Thread worker;
  cricket::PortAllocator allocator;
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
  std::map<PeerKind, std::string> sids;
  std::map<std::string, size_t> packets;
  std::vector<RtpPacket> rtp_packets;
};

ViewerPeer::ViewerPeer(ViewerPeerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

ViewerPeer::~ViewerPeer() {
  impl_->OnSignaling([&] { impl_->Shutdown(false); });
  impl_->worker.Stop();
  impl_->signaling.Stop();
}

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

bool ViewerPeer::Open(PeerKind kind, const std::string& to) {
  bool ok = false;
  impl_->OnSignaling([&] {
    if (!impl_->manager || impl_->sessions[kind]) return;
    const std::string ns = PeerKindNamespace(kind);
    cricket::Session* session = impl_->manager->CreateSession(impl_->pump->client()->jid().full(), ns);
    impl_->sessions[kind] = session;
    impl_->Notify([&] {
      impl_->states[kind].clear();
      impl_->sids[kind] = session->id();
    });
    session->SignalState.connect(impl_.get(), &Impl::OnSessionState);
    for (const std::string& name : PeerKindChannels(kind)) {
      if (cricket::TransportChannel* c = session->CreateChannel(name))
        c->SignalReadPacket.connect(impl_.get(), &Impl::OnPacket);
    }
    ok = session->Initiate(to, OneContentDescription(ns), cricket::SessionDialect::kCandidates);
  });
  return ok;
}

std::vector<int> ViewerPeer::States(PeerKind kind) const {
  std::lock_guard<std::mutex> l(impl_->lock);
  auto it = impl_->states.find(kind);
  return it == impl_->states.end() ? std::vector<int>{} : it->second;
}

bool ViewerPeer::WaitState(PeerKind kind, int state, int timeout_ms) const {
  return impl_->WaitFor(timeout_ms, [&] {
    const auto& s = impl_->states[kind];
    return std::find(s.begin(), s.end(), state) != s.end();
  });
}

std::string ViewerPeer::session_id(PeerKind kind) const {
  std::lock_guard<std::mutex> l(impl_->lock);
  return impl_->sids[kind];
}

bool ViewerPeer::Terminate(PeerKind kind) {
  bool ok = false;
  impl_->OnSignaling([&] {
    if (cricket::Session* s = impl_->sessions[kind]) ok = s->Terminate();
  });
  return ok;
}

void ViewerPeer::LeaveAbruptly() {
  impl_->OnSignaling([&] { impl_->Shutdown(true); });
}

void ViewerPeer::Logout() {
  impl_->OnSignaling([&] { impl_->Shutdown(false); });
}

size_t ViewerPeer::packets_received(const std::string& channel) const {
  std::lock_guard<std::mutex> l(impl_->lock);
  auto it = impl_->packets.find(channel);
  return it == impl_->packets.end() ? 0 : it->second;
}

bool ViewerPeer::WaitPackets(const std::string& channel, size_t count, int timeout_ms) const {
  return impl_->WaitFor(timeout_ms, [&] { return impl_->packets[channel] >= count; });
}

bool ViewerPeer::SendPacket(PeerKind kind, const std::string& channel, const std::vector<uint8_t>& bytes) {
  int sent = -1;
  impl_->OnSignaling([&] {
    cricket::Session* s = impl_->sessions[kind];
    cricket::TransportChannel* c = s ? s->GetChannel(channel) : nullptr;
    if (c) sent = c->SendPacket(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
  return sent == static_cast<int>(bytes.size());
}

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

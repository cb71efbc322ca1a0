// The test viewer against a stand-in for netbridge's side made of our own
// session layer (another resource of the account on a real prosody, the
// answerer of every session): its stanzas in the older dialect, the
// sessions of each kind reaching in progress, packets both ways on real
// libnice channels, RTP with CELT received and decoded, reject, terminate
// from either side, and a viewer that vanishes. Also the record readers.
#include <gloox/client.h>
#include <gloox/presencehandler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audpump/audio_sink.h"
#include "audpump/tests/audio_link_peer.h"
#include "common/wire_bytes.h"
#include "common/wire_media.h"
#include "deskhost/tests/viewer/viewer_client.h"
#include "netbridge/base/thread.h"
#include "netbridge/p2p/invoke.h"
#include "netbridge/p2p/port_allocator.h"
#include "netbridge/p2p/session.h"
#include "netbridge/p2p/session_manager.h"
#include "netbridge/p2p/session_manager_task.h"
#include "netbridge/tests/peer/viewer_peer.h"
#include "netbridge/xmpp/xmpp_pump.h"
#include "netbridge/xmpp/xmpp_socket.h"
#include "netbridge/p2p/pseudo_tcp_channel.h"
#include "tests/support/prosody_suite.h"

namespace cv::netbridge::test {
namespace {

// The password the suite's accounts log in with; Options passes it to the viewer, and the
// wrong-password test replaces it.
constexpr const char* kPassword = cv::test::kXmppPassword;
using cricket::Session;

// netbridge's side as far as the session layer goes: accepts every
// initiate (except in the namespaces it is told to refuse) with the kind's
// channels, keeps the description elements and packets it receives, and
// watches the presences of the account's other resources.
class Answerer : public cricket::SessionClient, public gloox::PresenceHandler, public sigslot::has_slots {
 public:
  // Each thread has its own role. Signaling runs the XMPP pump, the session manager and every
  // Session call. Worker is handed to the SessionManager. Stream owns the PeerStream objects. All
  // three start here because Login and every accessor post work onto them.
  Answerer() {
    signaling_.Start();
    worker_.Start();
    stream_.Start();
  }
  // Teardown runs in a set order. First the data streams close on their own thread. Then the task,
  // manager and pump are dropped on the signaling thread, the task first because it holds
  // manager_.get(). Then up to 5 s is spent waiting for the pseudo-TCP channels to go away, before
  // the streams map is cleared and the threads stop.
  ~Answerer() override {
    cricket::InvokeOn(&stream_, [&] {
      for (auto& [ns, s] : streams_) s->Close();
    });
    OnSignaling([&] {
      task_.reset();
      manager_.reset();
      pump_.reset();
    });
    // The pseudo-TCP channels delete themselves on the worker.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A Wait whose predicate is never true just blocks for its 10 ms, so this polls the live
    // instance count. When the 5 s deadline passes, teardown goes on without error.
    while (cricket::PseudoTcpChannel::instances() > 0 && std::chrono::steady_clock::now() < end)
      Wait(10, [] { return false; });
    // streams_ is only touched on the stream thread, so it is cleared there once the channels are
    // gone.
    cricket::InvokeOn(&stream_, [&] { streams_.clear(); });
    stream_.Stop();
    worker_.Stop();
    signaling_.Stop();
  }

  // The bytes that arrived on a data content's stream.
  std::string StreamBytes(const std::string& ns) {
    // operator[] inserts an empty entry for a namespace not seen yet, so an unknown namespace
    // yields an empty string.
    std::lock_guard<std::mutex> l(lock_);
    return stream_bytes_[ns];
  }
  // The predicate runs with lock_ held by Wait. It is true once at least count bytes have arrived,
  // not exactly count.
  bool WaitStreamBytes(const std::string& ns, size_t count, int timeout_ms = 15000) {
    return Wait(timeout_ms, [&] { return stream_bytes_[ns].size() >= count; });
  }
  // at() needs a stream already made for ns, which happens only after this side accepted a data
  // session of that namespace.
  void SendOnStream(const std::string& ns, const std::vector<uint8_t>& bytes) {
    cricket::InvokeOn(&stream_, [&] { streams_.at(ns)->Queue(bytes); });
  }

  // The pump is built on the signaling thread, and the presence handler is registered on the gloox
  // client during login. Returns true once OnXmppState has built the manager and set ready_, and
  // false on timeout.
  bool Login(const buzz::XmppClientSettings& s, int timeout_ms = 20000) {
    OnSignaling([&] {
      pump_ = std::make_unique<buzz::XmppPump>();
      pump_->SignalStateChange.connect(this, &Answerer::OnXmppState);
      pump_->DoLogin(s, new buzz::XmppSocket(s.server_host, s.server_port),
                     [this](gloox::Client& c) { c.registerPresenceHandler(this); });
    });
    return Wait(timeout_ms, [&] { return ready_; });
  }
  // The full JID read here becomes host_, the address the viewer opens its sessions to.
  std::string jid() {
    std::string j;
    OnSignaling([&] { j = pump_->client()->jid().full(); });
    return j;
  }
  // Must be called before the initiate arrives. OnSessionState reads refused_ on the same
  // signaling thread, so no lock is needed.
  void Refuse(const std::string& ns) {
    OnSignaling([&] { refused_.push_back(ns); });
  }

  // wait_for with a predicate checks done under lock_ before sleeping and again after each
  // notify_all from Notify. It returns the predicate's last value, so false means the timeout ran
  // out.
  template <class Pred>
  bool Wait(int timeout_ms, Pred done) {
    std::unique_lock<std::mutex> l(lock_);
    return changed_.wait_for(l, std::chrono::milliseconds(timeout_ms), done);
  }
  // The Session::State values seen for the namespace, in order, copied under the lock.
  std::vector<int> States(const std::string& ns) {
    std::lock_guard<std::mutex> l(lock_);
    return states_[ns];
  }
  // True as soon as the state appears anywhere in the history, even if later states followed it.
  bool WaitState(const std::string& ns, int state, int timeout_ms = 15000) {
    return Wait(timeout_ms, [&] {
      const auto& s = states_[ns];
      return std::find(s.begin(), s.end(), state) != s.end();
    });
  }
  // The XML of the description element the initiate carried, keyed by its xmlns. It is empty if
  // none was received.
  std::string description(const std::string& ns) {
    std::lock_guard<std::mutex> l(lock_);
    return descriptions_[ns];
  }
  // Entries are nulled when their session is destroyed, so an ended session gives an empty name.
  std::string remote_name(const std::string& ns) {
    std::string r;
    OnSignaling([&] {
      if (Session* s = sessions_[ns]) r = s->remote_name();
    });
    return r;
  }
  // Packets are keyed by channel name rather than namespace, so channels with the same name in
  // different sessions would share one list.
  std::vector<std::string> Packets(const std::string& channel) {
    std::lock_guard<std::mutex> l(lock_);
    return packets_[channel];
  }
  bool WaitPackets(const std::string& channel, size_t count, int timeout_ms = 10000) {
    return Wait(timeout_ms, [&] { return packets_[channel].size() >= count; });
  }
  // True only when the session and channel exist and SendPacket reports the full length. A missing
  // session or channel leaves sent at -1, so the result is false.
  bool SendPacket(const std::string& ns, const std::string& channel, const std::vector<uint8_t>& bytes) {
    int sent = -1;
    OnSignaling([&] {
      Session* s = sessions_[ns];
      cricket::TransportChannel* c = s ? s->GetChannel(channel) : nullptr;
      if (c) sent = c->SendPacket(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    });
    return sent == static_cast<int>(bytes.size());
  }
  // False when no live session exists for ns, or when Terminate itself returns false.
  bool Terminate(const std::string& ns) {
    bool ok = false;
    OnSignaling([&] {
      if (Session* s = sessions_[ns]) ok = s->Terminate();
    });
    return ok;
  }
  // The match is against the full JID, resource included, as recorded in handlePresence.
  bool WaitUnavailable(const std::string& jid, int timeout_ms) {
    return Wait(timeout_ms, [&] { return std::count(gone_.begin(), gone_.end(), jid) > 0; });
  }

  // gloox::PresenceHandler (signalling thread)
  void handlePresence(const gloox::Presence& presence) override {
    // Only Unavailable presences are kept. Notify takes lock_, because waiters read gone_ from
    // other threads.
    if (presence.subtype() != gloox::Presence::Unavailable) return;
    Notify([&] { gone_.push_back(presence.from().full()); });
  }

  // cricket::SessionClient
  void OnSessionCreate(Session* session, bool received_initiate) override {
    // Sessions this side starts are ignored. Each received initiate is tracked by content type,
    // and a later one of the same type replaces the earlier.
    if (!received_initiate) return;
    sessions_[session->content_type()] = session;
    session->SignalState.connect(this, &Answerer::OnSessionState);
  }
  // The entry is nulled rather than erased, so later lookups by namespace find no session instead
  // of a dangling pointer.
  void OnSessionDestroy(Session* session) override {
    for (auto& [ns, s] : sessions_) {
      if (s == session) s = nullptr;
    }
  }
  // Stores the incoming element's XML for description(). It then answers with the stock
  // one-content description for that namespace, whatever the element contained.
  std::unique_ptr<cricket::SessionDescription> CreateSessionDescription(const buzz::XmlElement* element) override {
    Notify([&] { descriptions_[element->xmlns()] = element->xml(); });
    return OneContentDescription(element->xmlns());
  }
  // The outgoing direction: the description is turned back into its element by the shared helper.
  std::unique_ptr<buzz::XmlElement> TranslateSessionDescription(
      const cricket::SessionDescription* description) override {
    return DescriptionElement(description);
  }

 private:
  // All Session, manager and pump access is funnelled through here, so it stays on the signaling
  // thread.
  void OnSignaling(const std::function<void()>& f) { cricket::InvokeOn(&signaling_, f); }
  // f runs under lock_, and waiters are woken only after the lock is released. Every write that a
  // Wait predicate reads goes through here.
  void Notify(const std::function<void()>& f) {
    {
      std::lock_guard<std::mutex> l(lock_);
      f();
    }
    changed_.notify_all();
  }
  // The manager is built once, on the first STATE_OPEN; the manager_ check stops a repeated OPEN
  // from making a second one. It is registered for all four namespaces, the task that routes
  // session stanzas is started, and ready_ then releases Login.
  void OnXmppState(int state) {
    if (state != buzz::STATE_OPEN || manager_) return;
    manager_ = std::make_unique<cricket::SessionManager>(&allocator_, &worker_);
    for (PeerKind k : {PeerKind::kControl, PeerKind::kRVideo, PeerKind::kRtp, PeerKind::kRVoice})
      manager_->AddClient(PeerKindNamespace(k), this);
    task_ = std::make_unique<cricket::SessionManagerTask>(pump_->client(), manager_.get());
    task_->Start();
    Notify([&] { ready_ = true; });
  }
  // Every state is recorded. On RECEIVEDINITIATE the session is either rejected, if its namespace
  // was refused, or given its channels and accepted.
  void OnSessionState(Session* session, Session::State state) {
    const std::string ns = session->content_type();
    Notify([&] { states_[ns].push_back(state); });
    if (state != Session::STATE_RECEIVEDINITIATE) return;
    if (std::count(refused_.begin(), refused_.end(), ns)) {
      session->Reject();
      return;
    }
    // The loop picks the kind whose namespace matches. Data kinds get one pseudo-TCP channel on
    // their first channel name. The RTP kind gets plain transport channels, one per name.
    for (PeerKind k : {PeerKind::kControl, PeerKind::kRVideo, PeerKind::kRtp, PeerKind::kRVoice}) {
      if (ns != PeerKindNamespace(k)) continue;
      if (k != PeerKind::kRtp) {
        // The channel is made with new and not owned by anything here. The destructor waits for
        // the instance count to drop to zero instead.
        auto* tcp = new cricket::PseudoTcpChannel(&stream_, session->transport());
        // If Connect fails, the channel is deleted and no stream is made, yet the session is still
        // accepted below.
        if (!tcp->Connect(PeerKindChannels(k).front())) {
          delete tcp;
          continue;
        }
        // Any earlier stream of the same namespace is closed and replaced. The callback appends
        // received bytes under the lock for StreamBytes and WaitStreamBytes.
        cricket::InvokeOn(&stream_, [&] {
          if (auto it = streams_.find(ns); it != streams_.end()) it->second->Close();
          streams_[ns] = std::make_unique<PeerStream>(tcp->GetStream(), [this, ns](const uint8_t* d, size_t n, bool) {
            Notify([&] { stream_bytes_[ns].append(reinterpret_cast<const char*>(d), n); });
          });
        });
        continue;
      }
      // A null channel is skipped. Each created channel feeds OnPacket, so for example rtcp
      // packets are kept apart from rtp.
      for (const std::string& name : PeerKindChannels(k)) {
        if (cricket::TransportChannel* c = session->CreateChannel(name))
          c->SignalReadPacket.connect(this, &Answerer::OnPacket);
      }
    }
    // Reached on every non-refused initiate, whichever branch ran and even if no kind matched.
    session->Accept(OneContentDescription(ns));
  }
  // The bytes are copied into a string, keyed by the name of the channel that received them.
  void OnPacket(cricket::TransportChannel* channel, const char* data, size_t len) {
    Notify([&] { packets_[channel->name()].emplace_back(data, len); });
  }

  talk_base::Thread signaling_;
  talk_base::Thread worker_;
  talk_base::Thread stream_;
  cricket::PortAllocator allocator_{{"127.0.0.1"}};
  std::map<std::string, std::unique_ptr<PeerStream>> streams_;  // stream thread
  // Written from stream callbacks through Notify and read under lock_.
  std::map<std::string, std::string> stream_bytes_;
  std::unique_ptr<buzz::XmppPump> pump_;
  std::unique_ptr<cricket::SessionManager> manager_;
  std::unique_ptr<cricket::SessionManagerTask> task_;
  // These pointers are owned by the manager and nulled in OnSessionDestroy. They are read and
  // written only on the signaling thread.
  std::map<std::string, Session*> sessions_;
  std::vector<std::string> refused_;

  // lock_ guards the fields below and stream_bytes_. changed_ is notified after every change made
  // through Notify.
  std::mutex lock_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::map<std::string, std::vector<int>> states_;
  std::map<std::string, std::string> descriptions_;
  std::map<std::string, std::vector<std::string>> packets_;
  std::vector<std::string> gone_;
};

// audpump's own CELT encoder, frame by frame.
class CeltEncoder : public audpump::MyAudioSink {
 public:
  // The using-declaration below makes the protected EncodeFrame callable, one frame at a time.
  CeltEncoder() : MyAudioSink(0) {}
  using MyAudioSink::EncodeFrame;
};

// Builds a 12-byte RTP fixed header followed by the payload. 0x80 is version 2 with no padding,
// extension or CSRC. Writing payload_type straight into byte 1 leaves the marker bit clear only
// when it is below 128. The sequence and timestamp are big-endian, and the SSRC is the fixed value
// the test checks. Example: type 0, sequence 101, timestamp 50 gives 80 00 00 65 00 00 00 32.
std::vector<uint8_t> RtpBytes(int payload_type, uint16_t sequence, uint32_t timestamp,
                              const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p(12 + payload.size());
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>(payload_type);
  wire::PutU16Be(p, 2, sequence);
  wire::PutU32Be(p, 4, timestamp);
  wire::PutU32Be(p, 8, 0x1234abcd);
  std::copy(payload.begin(), payload.end(), p.begin() + 12);
  return p;
}

// A handshake report (accepted) and an audio format report (48 kHz, 32 bits,
// 480 samples), back to back.
std::vector<uint8_t> TwoReports() {
  // The first report keeps LinkReport's default kind, which the tests read back as
  // kLinkReportHandshake.
  LinkReport handshake;
  handshake.answered = 1;
  handshake.accepted = 1;
  LinkReport audio;
  audio.kind = kLinkReportAudioFormat;
  audio.sample_rate = 48000;
  audio.bits_per_sample = 32;
  audio.frame_size = 480;
  std::vector<uint8_t> bytes;
  // The records are encoded back to back with no separator, so a reader has to find the boundaries
  // from the records themselves.
  for (const auto& r : {handshake, audio}) {
    const auto e = r.Encode();
    bytes.insert(bytes.end(), e.begin(), e.end());
  }
  return bytes;
}

// Each test gets a fresh answerer and viewer on the suite's server.
class ViewerPeerTest : public cv::test::ProsodySuite<> {
 protected:
  // The answerer logs in first, so its JID exists as host_ before the viewer opens any session to
  // it.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProsodySuite::SetUp());
    answerer_ = std::make_unique<Answerer>();
    ASSERT_TRUE(answerer_->Login(ClientSettings<buzz::XmppClientSettings>("cvr")));
    peer_ = std::make_unique<ViewerPeer>(Options(kPassword));
    ASSERT_TRUE(peer_->Login()) << "xmpp error " << peer_->xmpp_error();
    host_ = answerer_->jid();
  }
  // The viewer goes first, then the answerer, whose destructor waits for its pseudo-TCP channels.
  void TearDown() override {
    peer_.reset();
    answerer_.reset();
  }
  // Only these four fields are set. The rest stay at their defaults, which give the ".../viewer"
  // JID the first test checks.
  static ViewerPeerOptions Options(const std::string& password) {
    ViewerPeerOptions o;
    o.password = password;
    o.domain = prosody().domain();
    o.server_port = prosody().port();
    o.ca_file = prosody().ca_file();
    return o;
  }

  std::unique_ptr<Answerer> answerer_;
  std::unique_ptr<ViewerPeer> peer_;
  std::string host_;
};

// Covers the three kinds the answerer accepts. The fourth, kRVoice, is exercised through rejection
// in a later test.
TEST_F(ViewerPeerTest, OpensEveryKindInTheOlderDialectAndCarriesPacketsBothWays) {
  EXPECT_EQ(peer_->jid(), "netbridge@localhost/viewer");
  // All three initiates go out before any is awaited, so the sessions are set up concurrently.
  for (PeerKind k : {PeerKind::kControl, PeerKind::kRVideo, PeerKind::kRtp}) ASSERT_TRUE(peer_->Open(k, host_));
  for (PeerKind k : {PeerKind::kControl, PeerKind::kRVideo, PeerKind::kRtp}) {
    ASSERT_TRUE(peer_->WaitInProgress(k)) << PeerKindNamespace(k);
    // The viewer's history must be exactly these three states, with nothing in between.
    EXPECT_EQ(peer_->States(k), (std::vector<int>{Session::STATE_SENTINITIATE, Session::STATE_RECEIVEDACCEPT,
                                                  Session::STATE_INPROGRESS}));
    // The answering side's channels may become writable a little later.
    ASSERT_TRUE(answerer_->WaitState(PeerKindNamespace(k), Session::STATE_INPROGRESS));
    EXPECT_EQ(answerer_->remote_name(PeerKindNamespace(k)), "netbridge@localhost/viewer");
    for (const std::string& c : PeerKindChannels(k)) EXPECT_TRUE(peer_->channel_writable(k, c)) << c;
  }
  // The rtp='1' attribute on the received element marks the older dialect's description.
  EXPECT_NE(answerer_->description("urn:xmpp:jingle:apps:rtp:1").find("rtp='1'"), std::string::npos)
      << answerer_->description("urn:xmpp:jingle:apps:rtp:1");
  EXPECT_NE(answerer_->description("http://www.google.com/session/dc").find("<description"), std::string::npos);

  // CELT frames of a 1 kHz tone behind RTP headers, as the sound channel
  // sends them (payload type 0, time stamps +50), decoded on arrival.
  CeltEncoder encoder;
  // Once initialised, frame_size() gives the samples per channel in one frame, used below to size
  // the PCM buffer.
  ASSERT_EQ(encoder.AudioInit(48000, 32, 8, audpump::kSampleTypeFloat), 0);
  ASSERT_TRUE(encoder.has_encoder());
  const int frame = encoder.frame_size();
  ASSERT_GT(frame, 0);
  constexpr int kFrames = 20;
  // Interleaved stereo: two floats per sample instant, holding the same value.
  std::vector<float> pcm(static_cast<size_t>(frame) * 2);
  for (int f = 0; f < kFrames; ++f) {
    for (int i = 0; i < frame; ++i) {
      // The phase runs from the start of the whole signal (f * frame + i), so the tone continues
      // across frame boundaries. For example, i = 0 of frame 1 is sample number frame.
      const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * (f * frame + i) / 48000.0));
      pcm[2 * static_cast<size_t>(i)] = pcm[2 * static_cast<size_t>(i) + 1] = v;
    }
    // 2000 is the output bound. n is the compressed size, and the buffer is shrunk to it.
    std::vector<uint8_t> celt(2000);
    const int32_t n = encoder.EncodeFrame(reinterpret_cast<const uint8_t*>(pcm.data()), celt.data(), 2000);
    ASSERT_GT(n, 0);
    celt.resize(static_cast<size_t>(n));
    ASSERT_TRUE(answerer_->SendPacket("urn:xmpp:jingle:apps:rtp:1", "rtp",
                                      RtpBytes(0, static_cast<uint16_t>(100 + f), 50u * f, celt)));
  }
  // Arrival order must match sending order, with every header field intact: sequences 100 to 119
  // and timestamps 0, 50, … 950.
  ASSERT_TRUE(peer_->WaitRtp(kFrames));
  const std::vector<RtpPacket> rtp = peer_->RtpPackets();
  ASSERT_EQ(rtp.size(), static_cast<size_t>(kFrames));
  for (int f = 0; f < kFrames; ++f) {
    EXPECT_EQ(rtp[f].payload_type, 0);
    EXPECT_EQ(rtp[f].timestamp, 50u * f);
    EXPECT_EQ(rtp[f].sequence, 100 + f);
    EXPECT_EQ(rtp[f].ssrc, 0x1234abcdu);
  }
  int errors = -1;
  // errors counts payloads that failed to decode, and is expected to end at zero.
  const std::vector<float> left = DecodeCeltPayloads(rtp, 48000, &errors);
  EXPECT_EQ(errors, 0);
  // Requires at least half of the encoded length back before the spectrum is checked.
  ASSERT_GE(left.size(), static_cast<size_t>(frame) * kFrames / 2);
  // Only the second half is analysed, so the decoder's start-up samples do not skew the dominant
  // frequency.
  const std::vector<float> steady(left.begin() + static_cast<std::ptrdiff_t>(left.size() / 2), left.end());
  EXPECT_NEAR(audpump::test::DominantFrequency(steady, 48000), 1000.0, 10.0);
  EXPECT_EQ(peer_->packets_received("rtp"), static_cast<size_t>(kFrames));

  // RTCP arrives on its own channel and is not taken for RTP.
  ASSERT_TRUE(answerer_->SendPacket("urn:xmpp:jingle:apps:rtp:1", "rtcp", {0x80, 200, 0, 1, 0, 0, 0, 0}));
  // A packet shaped like an RTCP header (version 2, type 200) on the rtcp channel must not add to
  // the RTP list.
  ASSERT_TRUE(peer_->WaitPackets("rtcp", 1));
  EXPECT_EQ(peer_->RtpPackets().size(), static_cast<size_t>(kFrames));
}

TEST_F(ViewerPeerTest, DataContentsCarryTheRecordsBothWaysOverPseudoTcp) {
  constexpr const char* kDc = "http://www.google.com/session/dc";
  constexpr const char* kRv = "http://www.google.com/session/rv";
  ASSERT_TRUE(peer_->Open(PeerKind::kControl, host_));
  ASSERT_TRUE(peer_->Open(PeerKind::kRVideo, host_));
  ASSERT_TRUE(peer_->WaitInProgress(PeerKind::kControl));
  ASSERT_TRUE(peer_->WaitInProgress(PeerKind::kRVideo));
  ASSERT_TRUE(answerer_->WaitState(kRv, Session::STATE_INPROGRESS));

  // The viewer's AuthRequest, a frame acknowledgement and a key press, in
  // that order, queued before the stream may even be open.
  ASSERT_TRUE(peer_->SendAuthRequest("Desk-pa55", 800, 600));
  // The three records are sent without waiting for the stream, so the viewer has to hold them
  // until it opens.
  ASSERT_TRUE(peer_->SendFrameAck(0x12340011));
  ASSERT_TRUE(peer_->SendInput(0x100, 0x41, 0));
  std::vector<uint8_t> expected = cv::test::AuthRequestBytes(cv::test::MakeAuthRequest("Desk-pa55", 800, 600));
  for (const auto& r : {ControlMessage{CONTROL_MSG_FRAMEACK, 0x12340011, 0}, ControlMessage{0x100, 0x41, 0}}) {
    const auto e = r.Encode();
    expected.insert(expected.end(), e.begin(), e.end());
  }
  // The comparison is exact over the whole byte run, which checks the order and framing of all
  // three records.
  ASSERT_TRUE(answerer_->WaitStreamBytes(kDc, expected.size()));
  EXPECT_EQ(answerer_->StreamBytes(kDc), std::string(expected.begin(), expected.end()));

  // netbridge's two LinkReports on "control" and three frames on "rvideo";
  // the second frame is larger than a pseudo-TCP segment window's piece.
  answerer_->SendOnStream(kDc, TwoReports());
  // Frame sizes are 100, 300000 and 102 bytes. Each byte is i * 7 + seq, so the frames differ and
  // any misplaced piece shows.
  std::vector<std::vector<uint8_t>> sent;
  for (uint32_t seq = 0; seq < 3; ++seq) {
    std::vector<uint8_t> frame(seq == 1 ? 300000 : 100 + seq);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + seq);
    const auto h = RVideoFrameHeader{seq, static_cast<uint32_t>(frame.size())}.Encode();
    std::vector<uint8_t> bytes(h.size() + frame.size());
    std::copy(h.begin(), h.end(), bytes.begin());
    std::copy(frame.begin(), frame.end(), bytes.begin() + static_cast<std::ptrdiff_t>(h.size()));
    answerer_->SendOnStream(kRv, bytes);
    sent.push_back(std::move(frame));
  }
  // The two reports are read back as separate records, with the handshake first.
  ASSERT_TRUE(peer_->WaitLinkReports(2));
  const std::vector<LinkReport> reports = peer_->LinkReports();
  EXPECT_EQ(reports[0].kind, kLinkReportHandshake);
  EXPECT_EQ(reports[0].answered, 1);
  EXPECT_EQ(reports[0].accepted, 1);
  EXPECT_EQ(reports[1].kind, kLinkReportAudioFormat);
  EXPECT_EQ(reports[1].sample_rate, 48000u);
  EXPECT_EQ(reports[1].frame_size, 480u);
  // The 300000-byte frame is why this wait gets 30 s.
  ASSERT_TRUE(peer_->WaitFrames(3, 30000)) << peer_->stream_bytes(PeerKind::kRVideo) << " bytes on rvideo";
  const std::vector<RVideoFrame> frames = peer_->Frames();
  for (uint32_t seq = 0; seq < 3; ++seq) {
    EXPECT_EQ(frames[seq].sequence, seq);
    EXPECT_TRUE(frames[seq].data == sent[seq]) << "frame " << seq;
  }

  // netbridge hangs up: the viewer's stream closes with the session.
  ASSERT_TRUE(answerer_->Terminate(kDc));
  // Only the control session is terminated; rvideo must stay open.
  ASSERT_TRUE(peer_->WaitEnded(PeerKind::kControl));
  // The predicate is re-checked only when the answerer notifies or when the 10 s runs out. The
  // second operand checks once more after that.
  EXPECT_TRUE(answerer_->Wait(10000, [&] { return peer_->stream_closed(PeerKind::kControl); }) ||
              peer_->stream_closed(PeerKind::kControl));
  EXPECT_FALSE(peer_->stream_closed(PeerKind::kRVideo));
}

TEST_F(ViewerPeerTest, RejectAndTerminateFromEitherSideEndTheSession) {
  // The refused namespace is the one the kRVoice session uses, as the rejected open below shows.
  answerer_->Refuse("http://www.google.com/session/ro");
  ASSERT_TRUE(peer_->Open(PeerKind::kRVoice, host_));
  ASSERT_TRUE(peer_->WaitEnded(PeerKind::kRVoice));
  EXPECT_EQ(peer_->States(PeerKind::kRVoice),
            (std::vector<int>{Session::STATE_SENTINITIATE, Session::STATE_RECEIVEDREJECT, Session::STATE_DEINIT}));

  ASSERT_TRUE(peer_->Open(PeerKind::kRtp, host_));
  ASSERT_TRUE(peer_->Open(PeerKind::kControl, host_));
  // A second open of a kind whose session is still live returns false.
  EXPECT_FALSE(peer_->Open(PeerKind::kControl, host_)) << "one session per kind at a time";
  ASSERT_TRUE(peer_->WaitInProgress(PeerKind::kRtp));
  ASSERT_TRUE(peer_->WaitInProgress(PeerKind::kControl));
  ASSERT_TRUE(answerer_->WaitState("urn:xmpp:jingle:apps:rtp:1", Session::STATE_INPROGRESS));

  // netbridge hangs up one: the viewer sees the terminate.
  ASSERT_TRUE(answerer_->Terminate("urn:xmpp:jingle:apps:rtp:1"));
  // The terminate must show up as RECEIVEDTERMINATE somewhere in the viewer's history.
  ASSERT_TRUE(peer_->WaitEnded(PeerKind::kRtp));
  const std::vector<int> rtp_states = peer_->States(PeerKind::kRtp);
  EXPECT_NE(std::find(rtp_states.begin(), rtp_states.end(), Session::STATE_RECEIVEDTERMINATE), rtp_states.end());

  // The viewer hangs up the other.
  ASSERT_TRUE(peer_->Terminate(PeerKind::kControl));
  // The viewer's terminate reaches the answerer as a stanza.
  ASSERT_TRUE(answerer_->WaitState("http://www.google.com/session/dc", Session::STATE_RECEIVEDTERMINATE));
  ASSERT_TRUE(peer_->WaitEnded(PeerKind::kControl));
  // Terminating a kind whose session already ended returns false.
  EXPECT_FALSE(peer_->Terminate(PeerKind::kControl));

  // A new session of a kind after the last one ended.
  ASSERT_TRUE(peer_->Open(PeerKind::kControl, host_));
  // Once its session has ended, the kind can be opened again.
  ASSERT_TRUE(peer_->WaitInProgress(PeerKind::kControl));
}

TEST_F(ViewerPeerTest, AViewerThatVanishesLeavesWithoutATerminate) {
  ASSERT_TRUE(peer_->Open(PeerKind::kControl, host_));
  ASSERT_TRUE(peer_->WaitInProgress(PeerKind::kControl));
  // The viewer leaves without sending any terminate; the answerer learns of it only from the
  // unavailable presence.
  peer_->LeaveAbruptly();
  EXPECT_TRUE(answerer_->WaitUnavailable("netbridge@localhost/viewer", 15000));
  const std::vector<int> s = answerer_->States("http://www.google.com/session/dc");
  // No RECEIVEDTERMINATE may appear in the answerer's history for the control session.
  EXPECT_EQ(std::find(s.begin(), s.end(), Session::STATE_RECEIVEDTERMINATE), s.end());
}

// A different resource keeps this login apart from the viewer already logged in.
TEST_F(ViewerPeerTest, WrongPasswordIsALoginError) {
  ViewerPeerOptions o = Options("not-the-password");
  // The resource differs from the fixture's viewer.
  o.resource = "viewer2";
  ViewerPeer peer(o);
  EXPECT_FALSE(peer.Login(20000));
  EXPECT_EQ(peer.xmpp_error(), buzz::ERROR_UNAUTHORIZED);
}

// Every case carries sequence 7, timestamp 50 and SSRC 0x01020304 in bytes 2 to 11. 0x81 skips one
// 4-byte CSRC. 0x90 skips a 4-byte extension header plus one 4-byte word. 0xa0 drops the number of
// bytes given by the last byte. 0x8d sets the marker bit with payload type 13. CSRC count 2 needs
// 8 bytes where 1 is present, and padding 9 exceeds a 1-byte payload.
TEST(RtpParse, FixedHeaderAndWhatFollowsIt) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
    int pt;
    std::vector<uint8_t> payload;
  };
  const std::vector<Case> cases = {
      {"plain", {0x80, 0x00, 0, 7, 0, 0, 0, 50, 1, 2, 3, 4, 9, 9}, true, 0, {9, 9}},
      {"marker", {0x80, 0x8d, 0, 7, 0, 0, 0, 50, 1, 2, 3, 4}, true, 13, {}},
      {"one CSRC", {0x81, 0x00, 0, 7, 0, 0, 0, 50, 1, 2, 3, 4, 5, 5, 5, 5, 9}, true, 0, {9}},
      {"extension", {0x90, 0x00, 0, 7, 0, 0, 0, 50, 1, 2, 3, 4, 0xbe, 0xde, 0, 1, 5, 5, 5, 5, 9}, true, 0, {9}},
      {"padding", {0xa0, 0x00, 0, 7, 0, 0, 0, 50, 1, 2, 3, 4, 9, 0, 2}, true, 0, {9}},
      {"version 1", {0x40, 0x00, 0, 7, 0, 0, 0, 50, 1, 2, 3, 4}, false, 0, {}},
      {"short", {0x80, 0x00, 0, 7, 0, 0, 0, 50, 1, 2, 3}, false, 0, {}},
      {"CSRC beyond the end", {0x82, 0x00, 0, 7, 0, 0, 0, 50, 1, 2, 3, 4, 5}, false, 0, {}},
      {"padding beyond the end", {0xa0, 0x00, 0, 7, 0, 0, 0, 50, 1, 2, 3, 4, 9}, false, 0, {}},
  };
  for (const Case& c : cases) {
    auto p = ParseRtp(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(p.has_value(), c.ok) << c.what;
    if (!p) continue;
    EXPECT_EQ(p->payload_type, c.pt) << c.what;
    EXPECT_EQ(p->sequence, 7) << c.what;
    EXPECT_EQ(p->timestamp, 50u) << c.what;
    EXPECT_EQ(p->ssrc, 0x01020304u) << c.what;
    EXPECT_EQ(p->payload, c.payload) << c.what;
  }
}

// Feeds the same bytes in pieces of cut bytes, with a shorter last piece, and each time expects
// both records whole.
TEST(StreamReaders, RecordsCutAnywhereComeOutWhole) {
  const std::vector<uint8_t> bytes = TwoReports();
  for (size_t cut : {size_t{1}, size_t{7}, size_t{20}, size_t{33}}) {
    LinkReportReader reader;
    for (size_t at = 0; at < bytes.size(); at += cut) reader.Add(bytes.data() + at, std::min(cut, bytes.size() - at));
    const auto reports = reader.TakeReports();
    ASSERT_EQ(reports.size(), 2u) << cut;
    EXPECT_EQ(reports[0].accepted, 1);
    EXPECT_EQ(reports[1].sample_rate, 48000u);
    EXPECT_EQ(reports[1].frame_size, 480u);
  }

  std::vector<uint8_t> video;
  for (uint32_t seq = 0; seq < 3; ++seq) {
    // Frames of 1, 1001 and 2001 bytes, filled with seq + 1.
    const std::vector<uint8_t> frame(seq * 1000 + 1, static_cast<uint8_t>(seq + 1));
    const auto h = RVideoFrameHeader{seq, static_cast<uint32_t>(frame.size())}.Encode();
    video.insert(video.end(), h.begin(), h.end());
    video.insert(video.end(), frame.begin(), frame.end());
  }
  // A cut equal to the whole size feeds everything in one call.
  for (size_t cut : {size_t{1}, size_t{15}, size_t{999}, video.size()}) {
    RVideoReader reader;
    for (size_t at = 0; at < video.size(); at += cut) reader.Add(video.data() + at, std::min(cut, video.size() - at));
    const auto frames = reader.TakeFrames();
    ASSERT_EQ(frames.size(), 3u) << cut;
    for (uint32_t seq = 0; seq < 3; ++seq) {
      EXPECT_EQ(frames[seq].sequence, seq);
      EXPECT_EQ(frames[seq].data, std::vector<uint8_t>(seq * 1000 + 1, static_cast<uint8_t>(seq + 1)));
    }
  }

  // A length no frame has: the stream is out of step and nothing more is taken.
  RVideoReader reader(4096);
  // 5000 is above the reader's 4096 limit, so the header alone breaks the reader. The valid frames
  // added afterwards are not taken.
  const auto h = RVideoFrameHeader{0, 5000}.Encode();
  reader.Add(h.data(), h.size());
  EXPECT_TRUE(reader.broken());
  reader.Add(video.data(), video.size());
  EXPECT_TRUE(reader.TakeFrames().empty());
}

}  // namespace
}  // namespace cv::netbridge::test

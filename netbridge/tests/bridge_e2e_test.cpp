// The whole bridge end to end: a viewer on the Internet (our test peer,
// another resource of the account) calls netbridge through a real prosody,
// and the real deskhost started netbridge from its stored account and serves
// it with the real vidpump and audpump under Xvfb and a private PulseAudio.
// What the viewer must see, hear and do, as it would through the public
// service.
#include <gtest/gtest.h>

#include <gloox/client.h>
#include <gloox/iq.h>
#include <gloox/iqhandler.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audpump/tests/audio_link_peer.h"
#include "common/wire_media.h"
#include "common/wire_netbridge.h"
#include "deskhost/server/account_cipher.h"
#include "deskhost/tests/viewer/viewer_client.h"
#include "netbridge/base/thread.h"
#include "netbridge/p2p/invoke.h"
#include "netbridge/p2p/session.h"
#include "netbridge/p2p/session_messages.h"
#include "netbridge/xmpp/tasks.h"
#include "netbridge/xmpp/xmpp_pump.h"
#include "netbridge/xmpp/xmpp_socket.h"
#include "netbridge/tests/peer/viewer_peer.h"
#include "netbridge/tests/netbridge_hive.h"
#include "platform/clock.h"
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/h264/h264_decode.h"
#include "tests/support/hex_text.h"
#include "tests/support/prosody_suite.h"
#include "tests/support/pulse_server.h"
#include "tests/support/wait_until.h"
#include "tests/support/screen_paint/screen_paint.h"
#include "tests/support/x_events/x_event_recorder.h"

namespace cv::netbridge::test {
namespace {

using cricket::Session;
using cv::test::WaitUntil;
using Type = cv::test::RecordedEvent::Type;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint32_t kLeftColour = 0xE02020;
constexpr uint32_t kRightColour = 0x2020E0;
constexpr double kTone = 880.0;
// How long a call's first steps may take on a busy machine.
constexpr int kStepMs = 20000;

// Established TCP connections (in this network namespace) to 127.0.0.1 on
// one of `ports`: netbridge's media links, as deskhost's Port+1 and Port+2
// are only ever connected to by netbridge here.
int LinksTo(const std::vector<uint16_t>& ports) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int n = 0;
  while (std::getline(in, line)) {
    unsigned local_ip, local_port, remote_ip, remote_port, state;
    if (std::sscanf(line.c_str(), " %*d: %x:%x %x:%x %x", &local_ip, &local_port, &remote_ip, &remote_port, &state) !=
        5)
      continue;
    for (uint16_t p : ports) n += (state == 1 && remote_port == p) ? 1 : 0;
  }
  return n;
}

// What a process holds: descriptors, threads and resident memory (kB).
struct Holdings {
  int fds = -1;
  int threads = -1;
  long rss_kb = -1;
};
Holdings HoldingsOf(int pid) {
  Holdings h;
  std::error_code ec;
  int fds = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++fds;
  if (!ec) h.fds = fds;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) h.threads = std::stoi(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) h.rss_kb = std::stol(line.substr(6));
  }
  return h;
}
std::string Describe(const Holdings& h) {
  return std::to_string(h.fds) + " fds, " + std::to_string(h.threads) + " threads, " + std::to_string(h.rss_kb) +
         " kB RSS";
}

// A client that only floods: it logs in and sends bare session-initiates,
// with no session layer of its own. It counts netbridge's answers to them
// and its rejects, and answers the session messages netbridge sends it
// unless `silent` (then each stays unanswered on netbridge's side).
class InitiateFlooder : public gloox::IqHandler {
 public:
  InitiateFlooder(buzz::XmppClientSettings settings, bool silent) : settings_(std::move(settings)), silent_(silent) {
    signaling_.Start();
  }
  ~InitiateFlooder() override {
    Logout();
    signaling_.Stop();
  }

  bool Login(int timeout_ms) {
    cricket::InvokeOn(&signaling_, [&] {
      pump_ = std::make_unique<buzz::XmppPump>();
      pump_->DoLogin(settings_, new buzz::XmppSocket(settings_.server_host, settings_.server_port),
                     [this](gloox::Client& c) {
                       c.registerStanzaExtension(new buzz::RawElement(kExtFloodSession, "/iq/session"));
                       c.registerIqHandler(this, kExtFloodSession);
                     });
    });
    return WaitUntil([&] { return state() == buzz::STATE_OPEN || state() == buzz::STATE_CLOSED; }, timeout_ms) &&
           state() == buzz::STATE_OPEN;
  }
  // The end of the login: an orderly one, so the server tells the account's
  // other resources that this one is unavailable.
  void Logout() {
    cricket::InvokeOn(&signaling_, [&] {
      if (pump_) pump_->Logout();
      pump_.reset();
    });
  }

  // `count` initiates to `to`, each a session of its own; `namespaces` in turn.
  void Flood(const std::string& to, int count, const std::vector<std::string>& namespaces) {
    cricket::InvokeOn(&signaling_, [&] {
      gloox::Client* c = pump_ ? pump_->client() : nullptr;
      if (!c) return;
      const std::string me = c->jid().full();
      for (int i = 0; i < count; ++i) {
        auto* session = new gloox::Tag("session");
        session->setXmlns(cricket::NS_GOOGLE_SESSION);
        session->addAttribute("type", "initiate");
        session->addAttribute("id", "flood" + std::to_string(next_id_++));
        session->addAttribute("initiator", me);
        new gloox::Tag(session, "description", "xmlns", namespaces[static_cast<size_t>(i) % namespaces.size()]);
        gloox::IQ iq(gloox::IQ::Set, gloox::JID(to));
        iq.addExtension(new buzz::FixedElement(kExtFloodOut, session));
        c->send(iq, this, 0);
      }
    });
  }
  int answers() const { return answers_; }
  int rejects() const { return rejects_; }

  // gloox::IqHandler, on the signalling thread.
  bool handleIq(const gloox::IQ& iq) override {
    const auto* raw = iq.findExtension<buzz::RawElement>(kExtFloodSession);
    if (raw && raw->element() && raw->element()->findAttribute("type") == "reject") ++rejects_;
    if (!silent_ && iq.subtype() == gloox::IQ::Set) {
      gloox::IQ result(gloox::IQ::Result, iq.from(), iq.id());
      pump_->client()->send(result);
    }
    return true;
  }
  void handleIqID(const gloox::IQ&, int) override { ++answers_; }

 private:
  static constexpr int kExtFloodSession = gloox::ExtUser + 90;
  static constexpr int kExtFloodOut = gloox::ExtUser + 91;

  int state() {
    int s = buzz::STATE_NONE;
    cricket::InvokeOn(&signaling_, [&] { s = pump_ ? pump_->state() : buzz::STATE_NONE; });
    return s;
  }

  buzz::XmppClientSettings settings_;
  const bool silent_;
  talk_base::Thread signaling_;
  std::unique_ptr<buzz::XmppPump> pump_;  // signalling thread
  int next_id_ = 0;
  std::atomic<int> answers_{0};
  std::atomic<int> rejects_{0};
};

class BridgeE2ETest : public cv::test::ProsodySuite<> {
 protected:
  static void SetUpTestSuite() {
    ProsodySuite::SetUpTestSuite();
    if (::testing::Test::HasFatalFailure()) return;
    cv::test::DeskhostOptions o;
    o.display_width = kWidth;
    o.display_height = kHeight;
    o.companions = {"vidpump", "audpump", "netbridge"};
    o.debug_records = true;  // vidpump's "get sync ack" lines
    const std::string mail = account();
    const auto stored = deskhost::EncryptAccountPassword(mail, cv::test::kXmppPassword);
    ASSERT_TRUE(stored);
    o.hive_lines.push_back("\"ProxyMail\" sz \"" + mail + "\"");
    o.hive_lines.push_back("\"ProxyPW\" binary " + cv::test::HexText(*stored));
    o.hive_extra = cv::test::NetbridgeHiveSection(prosody().port(), prosody().ca_file());
    host_ = new cv::test::DeskhostFixture(o);
    ASSERT_EQ(host_->error(), "");
    pulse_ = new cv::test::PulseServer();
    ASSERT_TRUE(pulse_->started()) << pulse_->error();
    host_->env().Set("PULSE_SERVER", pulse_->address());
    host_->env().Set("CV_MSGBOX_RECORD", host_->env().Path("boxes.txt"));
    // netbridge reads logging.ini from, and writes its log to, its working
    // directory: deskhost's state directory (made for the debug records).
    std::ofstream(StateDir() + "/logging.ini") << "[log]\nlevel=2\n";
    painter_ = new cv::test::ScreenPainter(host_->display());
    ASSERT_TRUE(painter_->ok());
  }
  static void TearDownTestSuite() {
    delete painter_;
    painter_ = nullptr;
    delete host_;
    host_ = nullptr;
    delete pulse_;
    pulse_ = nullptr;
    ProsodySuite::TearDownTestSuite();
  }

  // deskhost serving, netbridge logged in, no session running.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProsodySuite::SetUp());
    ASSERT_TRUE(host_) << "no deskhost";
    if (!host_->running()) {
      const int logins = cv::test::CountText(host_->log_path(), kLoggedIn);
      ASSERT_TRUE(host_->Start());
      ASSERT_TRUE(WaitUntil([&] { return cv::test::CountText(host_->log_path(), kLoggedIn) > logins; }, 30000))
          << host_->Log() << NetbridgeLog();
    }
    ASSERT_TRUE(host_->WaitIdle());
  }
  void TearDown() override {
    peers_.clear();
    if (host_ && host_->running()) {
      EXPECT_TRUE(host_->programs().WaitNoneRunning({"vidpump", "audpump"}, 15000));
      EXPECT_TRUE(host_->WaitIdle());
    }
  }

  static std::string StateDir() { return host_->env().state_home() + "/corvantel-vuruze"; }
  static std::string NetbridgeLog() {
    return "\n--- netbridge.log ---\n" + cv::test::ReadFileText(StateDir() + "/netbridge.log");
  }
  static std::string netbridge_jid() { return account("cvr"); }
  int MediaLinks() const {
    return LinksTo({static_cast<uint16_t>(host_->port() + 1), static_cast<uint16_t>(host_->port() + 2)});
  }
  int SyncAcks(const std::string& value) const {
    return cv::test::CountText(host_->log_path(), "get sync ack: " + value);
  }

  ViewerPeer& NewPeer(const std::string& resource = "viewer") {
    ViewerPeerOptions o;
    o.password = cv::test::kXmppPassword;
    o.resource = resource;
    o.domain = prosody().domain();
    o.server_port = prosody().port();
    o.ca_file = prosody().ca_file();
    peers_.push_back(std::make_unique<ViewerPeer>(o));
    EXPECT_TRUE(peers_.back()->Login()) << "xmpp error " << peers_.back()->xmpp_error();
    return *peers_.back();
  }

  // Opens `kinds` and sends the AuthRequest; true once netbridge's
  // handshake report arrived (then it is the peer's first LinkReport).
  ::testing::AssertionResult Call(ViewerPeer& peer, const std::vector<PeerKind>& kinds, const std::string& password,
                                  uint32_t optional_features = 0) {
    for (PeerKind k : kinds) {
      if (!peer.Open(k, netbridge_jid())) return ::testing::AssertionFailure() << "cannot open " << int(k);
    }
    for (PeerKind k : kinds) {
      if (k == PeerKind::kRVoice) continue;
      if (!peer.WaitInProgress(k, kStepMs))
        return ::testing::AssertionFailure() << PeerKindNamespace(k) << " not in progress" << NetbridgeLog();
    }
    const size_t before = peer.LinkReports().size();
    peer.SendControl(
        cv::test::AuthRequestBytes(cv::test::MakeAuthRequest(password, kWidth, kHeight, optional_features, 0)));
    if (!peer.WaitLinkReports(before + 1, kStepMs))
      return ::testing::AssertionFailure() << "no handshake report\n" << host_->Log() << NetbridgeLog();
    return ::testing::AssertionSuccess();
  }

  static constexpr const char* kLoggedIn = "netbridge logged...";
  static inline cv::test::DeskhostFixture* host_ = nullptr;
  static inline cv::test::PulseServer* pulse_ = nullptr;
  static inline cv::test::ScreenPainter* painter_ = nullptr;
  std::vector<std::unique_ptr<ViewerPeer>> peers_;
};

TEST_F(BridgeE2ETest, TheViewerSeesHearsAndControlsTheDesktop) {
  // Keys go to this window, which keeps the focus under the painted colours.
  cv::test::XEventRecorder recorder(host_->display());
  ASSERT_TRUE(recorder.ok());
  recorder.Focus();
  painter_->Clear();
  ASSERT_TRUE(painter_->Fill(0, 0, kWidth / 2, kHeight, kLeftColour));
  ASSERT_TRUE(painter_->Fill(kWidth / 2, 0, kWidth / 2, kHeight, kRightColour));

  ViewerPeer& peer = NewPeer();
  const int acks_before = SyncAcks("0x12340000");
  const int restarts_before = SyncAcks("0x12340001");
  ASSERT_TRUE(Call(peer, {PeerKind::kControl, PeerKind::kRVideo, PeerKind::kRtp, PeerKind::kRVoice},
                   cv::test::kDeskhostPassword, FEATURE_UNICODE_KEY));

  // Each session was accepted with an empty description in its offer's
  // namespace; rvoice was neither accepted nor rejected.
  for (PeerKind k : {PeerKind::kControl, PeerKind::kRVideo, PeerKind::kRtp}) {
    SCOPED_TRACE(PeerKindNamespace(k));
    EXPECT_EQ(peer.States(k), (std::vector<int>{Session::STATE_SENTINITIATE, Session::STATE_RECEIVEDACCEPT,
                                                Session::STATE_INPROGRESS}));
    EXPECT_EQ(peer.AcceptDescription(k), "<description xmlns='" + std::string(PeerKindNamespace(k)) + "'/>");
  }

  // The handshake's report, then audpump's format.
  ASSERT_TRUE(peer.WaitLinkReports(2, kStepMs)) << host_->Log() << NetbridgeLog();
  const auto reports = peer.LinkReports();
  EXPECT_EQ(reports[0].answered, 1);
  EXPECT_EQ(reports[0].accepted, 1);
  EXPECT_EQ(reports[0].kind, kLinkReportHandshake);
  EXPECT_EQ(reports[1].kind, kLinkReportAudioFormat);
  EXPECT_EQ(reports[1].sample_rate, 48000u);
  EXPECT_EQ(reports[1].frame_size, 480u);
  EXPECT_GT(reports[1].bits_per_sample, 0u);

  // Two frames unasked, then one per acknowledgement, each reaching vidpump
  // as one SyncAck (a value below the range raised to the plain one).
  constexpr size_t kFrames = 10;
  ASSERT_TRUE(peer.WaitFrames(2, kStepMs)) << host_->Log() << NetbridgeLog();
  for (size_t i = 2; i < kFrames; ++i) {
    ASSERT_TRUE(peer.SendFrameAck(i % 2 ? 0 : kSyncAckPlain));
    ASSERT_TRUE(peer.WaitFrames(i + 1, kStepMs)) << "frame " << i;
  }
  EXPECT_TRUE(WaitUntil([&] { return SyncAcks("0x12340000") - acks_before == int(kFrames) - 1; }, 5000))
      << SyncAcks("0x12340000") - acks_before;
  EXPECT_EQ(SyncAcks("0x12340001") - restarts_before, 1);
  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), kFrames);
  cv::test::H264Decoder decoder;
  std::optional<cv::test::DecodedPicture> picture;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].sequence, i);
    auto p = decoder.Decode(frames[i].data);
    ASSERT_TRUE(p) << "frame " << i << ": " << decoder.error();
    EXPECT_EQ(p->width, kWidth);
    EXPECT_EQ(p->height, kHeight);
    picture = std::move(p);
  }
  EXPECT_EQ(picture->RedLeftBlueRightProblem(40), "");

  // Sound: CELT behind payload type 0, time stamps in steps of 50 a
  // sequence number, decoding back to the tone played now. UDP may lose some
  // of the tone's 150 frames on a busy machine: two thirds are enough.
  const size_t before_tone = peer.RtpPackets().size();
  auto tone = pulse_->Play(cv::test::SineWave(kTone, 48000, 2, 1.5), 48000, 2);
  ASSERT_TRUE(tone);
  ASSERT_TRUE(peer.WaitRtp(before_tone + 100, kStepMs));
  EXPECT_TRUE(tone->Wait(kStepMs));
  const auto rtp = peer.RtpPackets();
  for (size_t i = 0; i < rtp.size(); ++i) {
    EXPECT_EQ(rtp[i].payload_type, 0) << i;
    if (i > 0) {
      const uint16_t step = uint16_t(rtp[i].sequence - rtp[i - 1].sequence);
      EXPECT_GE(step, 1) << i;
      EXPECT_LT(step, 100) << i;
      EXPECT_EQ(rtp[i].timestamp - rtp[i - 1].timestamp, 50u * step) << i;
    }
  }
  int errors = 0;
  const auto left_channel = DecodeCeltPayloads(rtp, 48000, &errors);
  EXPECT_EQ(errors, 0);
  EXPECT_NEAR(audpump::test::DominantFrequency(left_channel, 48000), kTone, 10.0);

  // Input: the pointer moves (over the recorder, the colours gone), keys type.
  painter_->Clear();
  ASSERT_TRUE(peer.SendInput(CONTROL_MSG_MOUSEMOVE, 0, 300u << 16 | 200u));
  EXPECT_TRUE(recorder.WaitFor([](const auto& events) {
    return std::any_of(events.begin(), events.end(), [](const cv::test::RecordedEvent& e) {
      return e.type == Type::kMotion && e.x == 200 && e.y == 300;
    });
  }));
  ASSERT_TRUE(peer.SendInput(CONTROL_MSG_KEYDOWN, 0x42, 0x30 << 16));
  ASSERT_TRUE(peer.SendInput(CONTROL_MSG_KEYUP, 0x42, 0x30 << 16));
  ASSERT_TRUE(peer.SendInput(CONTROL_MSG_UNICODE, 0, 'a'));
  const auto keys = recorder.WaitForType(Type::kKeyPress, 2, 10000);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].character, uint32_t{'b'});
  EXPECT_EQ(keys[1].character, uint32_t{'a'});

  // Still no answer to rvoice; the call ends when the viewer hangs up.
  EXPECT_EQ(peer.States(PeerKind::kRVoice), std::vector<int>{Session::STATE_SENTINITIATE});
  ASSERT_TRUE(peer.Terminate(PeerKind::kControl));
  EXPECT_TRUE(WaitUntil([&] { return MediaLinks() == 0; }, 5000)) << MediaLinks();
  for (PeerKind k : {PeerKind::kRVideo, PeerKind::kRtp}) EXPECT_TRUE(peer.WaitEnded(k)) << PeerKindNamespace(k);
}

TEST_F(BridgeE2ETest, AWrongPasswordIsRefusedAndTheCallEndsASecondLater) {
  ViewerPeer& peer = NewPeer();
  ASSERT_TRUE(Call(peer, {PeerKind::kControl, PeerKind::kRVideo}, "not the password"));
  const uint64_t reported = platform::MonotonicMs();
  const auto report = peer.LinkReports().at(0);
  EXPECT_EQ(report.answered, 1);
  EXPECT_EQ(report.accepted, 0);
  EXPECT_EQ(report.kind, kLinkReportHandshake);
  ASSERT_TRUE(peer.WaitEnded(PeerKind::kControl, 10000));
  const uint64_t ended = platform::MonotonicMs() - reported;
  EXPECT_GE(ended, 800u);
  EXPECT_LE(ended, 3000u);
  const auto states = peer.States(PeerKind::kControl);
  EXPECT_NE(std::find(states.begin(), states.end(), Session::STATE_RECEIVEDTERMINATE), states.end());
  EXPECT_TRUE(peer.WaitEnded(PeerKind::kRVideo, 5000));
  EXPECT_EQ(peer.LinkReports().size(), 1u);
  EXPECT_EQ(MediaLinks(), 0);
}

TEST_F(BridgeE2ETest, AnotherResourceCallingDuringACallIsRejected) {
  ViewerPeer& peer = NewPeer();
  ASSERT_TRUE(Call(peer, {PeerKind::kControl, PeerKind::kRVideo}, cv::test::kDeskhostPassword));
  ASSERT_EQ(peer.LinkReports().at(0).accepted, 1);
  ASSERT_TRUE(peer.WaitFrames(2, kStepMs));

  ViewerPeer& other = NewPeer("other");
  ASSERT_TRUE(other.Open(PeerKind::kControl, netbridge_jid()));
  ASSERT_TRUE(other.WaitEnded(PeerKind::kControl));
  EXPECT_EQ(other.States(PeerKind::kControl),
            (std::vector<int>{Session::STATE_SENTINITIATE, Session::STATE_RECEIVEDREJECT, Session::STATE_DEINIT}));

  // The first viewer's call goes on.
  ASSERT_TRUE(peer.SendFrameAck(kSyncAckPlain));
  EXPECT_TRUE(peer.WaitFrames(3, kStepMs));
  EXPECT_EQ(peer.States(PeerKind::kControl).back(), Session::STATE_INPROGRESS);
  peer.Logout();
}

TEST_F(BridgeE2ETest, AViewerThatVanishesLosesItsLinksAtOnceAndTheNextCallWorks) {
  {
    ViewerPeer& peer = NewPeer();
    ASSERT_TRUE(Call(peer, {PeerKind::kControl, PeerKind::kRVideo, PeerKind::kRtp}, cv::test::kDeskhostPassword));
    ASSERT_EQ(peer.LinkReports().at(0).accepted, 1);
    ASSERT_TRUE(peer.WaitLinkReports(2, kStepMs));
    ASSERT_TRUE(WaitUntil([&] { return MediaLinks() == 3; }, kStepMs)) << MediaLinks();
    peer.LeaveAbruptly();
    const uint64_t left = platform::MonotonicMs();
    ASSERT_TRUE(WaitUntil([&] { return MediaLinks() == 0; }, 5000)) << MediaLinks();
    const uint64_t closed_ms = platform::MonotonicMs() - left;
    RecordProperty("links_closed_ms", static_cast<int>(closed_ms));
    EXPECT_LT(closed_ms, 1000u);
  }
  ASSERT_TRUE(host_->programs().WaitNoneRunning({"vidpump", "audpump"}, 15000));
  ASSERT_TRUE(host_->WaitIdle());

  ViewerPeer& next = NewPeer();
  ASSERT_TRUE(Call(next, {PeerKind::kControl, PeerKind::kRVideo, PeerKind::kRtp}, cv::test::kDeskhostPassword));
  EXPECT_EQ(next.LinkReports().at(0).accepted, 1);
  ASSERT_TRUE(next.WaitFrames(2, kStepMs));
  EXPECT_EQ(next.Frames()[0].sequence, 0u);
  EXPECT_TRUE(next.WaitRtp(5, kStepMs));
  next.Logout();
}

// Floods from a stranger (its rejects answered, then left unanswered) and
// from another resource of the account (which then leaves) cost netbridge
// nothing it keeps: its descriptors and threads come back to where they
// were, its memory near it, and the next viewer's call is accepted.
TEST_F(BridgeE2ETest, FloodsOfInitiatesLeaveNetbridgeWhereItWas) {
  const std::vector<int> pids = host_->programs().Running("netbridge");
  ASSERT_EQ(pids.size(), 1u);
  const int pid = pids[0];
  // Large enough that a few kB kept per rejected session shows beyond RSS's
  // noise.
  constexpr int kFlood = 2000;
  constexpr int kFdMargin = 2;
  constexpr int kThreadMargin = 1;
  constexpr long kRssMarginKb = 5 * 1024;
#if defined(__SANITIZE_ADDRESS__)
  // Freed memory waits in AddressSanitizer's quarantine: RSS is only shown.
  constexpr bool kRssChecked = false;
#else
  constexpr bool kRssChecked = true;
#endif
  const std::string stranger_password = "Stranger-Pa55";
  ASSERT_TRUE(prosody().Register("stranger", stranger_password));
  const Holdings base = HoldingsOf(pid);
  ASSERT_GT(base.fds, 0);
  ASSERT_GT(base.threads, 0);
  RecordProperty("baseline", Describe(base));
  std::printf("netbridge at start: %s\n", Describe(base).c_str());

  const std::vector<std::string> kinds = {PeerKindNamespace(PeerKind::kControl), PeerKindNamespace(PeerKind::kRVideo),
                                          PeerKindNamespace(PeerKind::kRtp)};
  struct Flood {
    const char* name;
    const char* user;
    bool silent;  // netbridge's own messages left unanswered
    bool rejected_all;
  };
  const Flood floods[] = {
      {"stranger, answered", "stranger", false, true},
      {"stranger, unanswered", "stranger", true, true},
      {"another resource, which leaves", cv::test::kXmppUser, false, false},
  };
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    auto settings = ClientSettings<buzz::XmppClientSettings>("flood");
    settings.user = f.user;
    if (std::string(f.user) == "stranger") settings.password = stranger_password;
    InitiateFlooder flooder(settings, f.silent);
    ASSERT_TRUE(flooder.Login(20000));
    flooder.Flood(netbridge_jid(), kFlood, kinds);
    ASSERT_TRUE(WaitUntil([&] { return flooder.answers() >= kFlood; }, 60000))
        << flooder.answers() << " of " << kFlood << " answered" << NetbridgeLog();
    // Every initiate is rejected but one of each kind from the account's
    // own resource, which its departure ends.
    const int rejected = f.rejected_all ? kFlood : kFlood - static_cast<int>(kinds.size());
    EXPECT_TRUE(WaitUntil([&] { return flooder.rejects() >= rejected; }, 30000)) << flooder.rejects();
    std::printf("netbridge once %d initiates (%s) were answered: %s\n", kFlood, f.name,
                Describe(HoldingsOf(pid)).c_str());
    flooder.Logout();

    Holdings now;
    const bool back = WaitUntil(
        [&] {
          now = HoldingsOf(pid);
          return now.fds <= base.fds + kFdMargin && now.threads <= base.threads + kThreadMargin &&
                 (!kRssChecked || now.rss_kb <= base.rss_kb + kRssMarginKb);
        },
        30000);
    RecordProperty(std::string("after ") + f.name, Describe(now));
    std::printf("netbridge after %d initiates (%s): %s\n", kFlood, f.name, Describe(now).c_str());
    EXPECT_TRUE(back) << "at start " << Describe(base) << ", now " << Describe(now);
    EXPECT_LE(now.fds, base.fds + kFdMargin);
    EXPECT_LE(now.threads, base.threads + kThreadMargin);
    if (kRssChecked) {
      EXPECT_LE(now.rss_kb, base.rss_kb + kRssMarginKb);
    }
  }

  ViewerPeer& peer = NewPeer();
  ASSERT_TRUE(Call(peer, {PeerKind::kControl, PeerKind::kRVideo}, cv::test::kDeskhostPassword));
  EXPECT_EQ(peer.LinkReports().at(0).accepted, 1);
  EXPECT_TRUE(peer.WaitFrames(2, kStepMs));
  peer.Logout();
}

// Last: deskhost is started again by the next test's SetUp only.
TEST_F(BridgeE2ETest, DeskhostsStopMidCallEndsNetbridgeWithZero) {
  ViewerPeer& peer = NewPeer();
  ASSERT_TRUE(Call(peer, {PeerKind::kControl, PeerKind::kRVideo, PeerKind::kRtp}, cv::test::kDeskhostPassword));
  ASSERT_TRUE(WaitUntil([&] { return MediaLinks() == 3; }, kStepMs)) << MediaLinks();
  const int ended = cv::test::CountText(host_->log_path(), "netbridge ended with 0");
  EXPECT_EQ(host_->Stop(), 0);
  EXPECT_EQ(MediaLinks(), 0);
  EXPECT_EQ(cv::test::CountText(host_->log_path(), "netbridge ended with 0"), ended + 1) << host_->Log();
  EXPECT_FALSE(host_->programs().Running("netbridge").size());
}

}  // namespace
}  // namespace cv::netbridge::test

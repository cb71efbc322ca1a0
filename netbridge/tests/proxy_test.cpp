// The Proxy's local links against deskhost's three ports played by the test:
// the handshake, the media links, the relay in both directions, what it does
// with replies, frames and records of every size, and its tear-down.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "netbridge/tests/proxy_test_support.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/test_ports.h"

namespace cv::netbridge::test {
namespace {

constexpr int kWait = 10000;

std::vector<uint8_t> ReplyBytes(uint8_t result, size_t payload = 40) {
  std::vector<uint8_t> b(4 + payload);
  wire::PutU16Be(b, 0, ORLO_MSG_REPLY);
  wire::PutU16Be(b, 2, static_cast<uint16_t>(payload));
  if (payload > 0) b[4] = result;
  return b;
}

std::vector<uint8_t> AuthRequestBytes(const std::string& client_name = "peer") {
  AuthRequest r;
  r.width = 640;
  r.height = 480;
  r.client_name = client_name;
  r.password_hash.fill(0xA5);
  const auto b = r.Encode();
  return std::vector<uint8_t>(b.begin(), b.end());
}

// deskhost's control port, video port (control, then data) and audio port.
class FakeDeskhost {
 public:
  explicit FakeDeskhost(bool media_ports = true) : port_(cv::test::ReservePortBlock(3)) {
    control_listener_ = Listen(port_);
    if (media_ports) ListenMedia();
  }
  void ListenMedia() {
    video_listener_ = Listen(port_ + 1);
    audio_listener_ = Listen(port_ + 2);
  }
  std::array<PipeEndpoint, 4> endpoints() const { return PipeStartRecord::EndpointsFor(port_); }
  uint16_t port() const { return port_; }

  // Takes the handshake link and the request's 200 bytes, then answers.
  bool Handshake(const std::vector<uint8_t>& reply, std::vector<uint8_t>* request = nullptr) {
    return TakeRequest(request) && control_.SendAll(reply.data(), reply.size());
  }
  // Takes the handshake link and the request's 200 bytes.
  bool TakeRequest(std::vector<uint8_t>* request = nullptr) {
    if (!AcceptOn(control_listener_, &control_)) return false;
    control_.SetRecvTimeout(kWait);
    std::vector<uint8_t> got(AuthRequest::kSize);
    if (!control_.RecvAll(got.data(), got.size())) return false;
    if (request) *request = got;
    return true;
  }
  bool AcceptMedia() {
    return AcceptOn(video_listener_, &video_ctrl_) && AcceptOn(video_listener_, &video_data_) &&
           AcceptOn(audio_listener_, &audio_);
  }
  // One SyncAck value from the video-data link.
  std::optional<uint32_t> ReadAck() {
    uint8_t b[4];
    if (!video_data_.RecvAll(b, 4)) return std::nullopt;
    return wire::GetU32Le(b, 0);
  }
  bool SendFrame(const std::vector<uint8_t>& frame) {
    uint8_t b[4];
    wire::PutU32Le(b, 0, static_cast<uint32_t>(frame.size()));
    return video_data_.SendAll(b, 4) && video_data_.SendAll(frame.data(), frame.size());
  }
  bool SendFrameLength(uint32_t length) {
    uint8_t b[4];
    wire::PutU32Le(b, 0, length);
    return static_cast<bool>(video_data_.SendAll(b, 4));
  }
  bool SendAudio(const std::vector<uint8_t>& bytes) {
    return static_cast<bool>(audio_.SendAll(bytes.data(), bytes.size()));
  }
  // Bytes that arrive on the video-control link within timeout_ms.
  std::vector<uint8_t> ReadVideoControl(size_t n, int timeout_ms) {
    std::vector<uint8_t> got(n);
    video_ctrl_.SetRecvTimeout(timeout_ms);
    size_t have = 0;
    while (have < n) {
      auto r = video_ctrl_.RecvSome(got.data() + have, n - have);
      if (!r || *r == 0) break;
      have += *r;
    }
    got.resize(have);
    return got;
  }
  // True when the Proxy closed the link within timeout_ms.
  static bool Closed(platform::Socket& s, int timeout_ms) {
    s.SetRecvTimeout(timeout_ms);
    uint8_t b[256];
    for (;;) {
      auto r = s.RecvSome(b, sizeof b);
      if (!r) return r.error() != ETIMEDOUT && r.error() != EAGAIN;
      if (*r == 0) return true;
    }
  }
  bool AllMediaClosed(int timeout_ms) {
    return Closed(video_ctrl_, timeout_ms) && Closed(video_data_, timeout_ms) && Closed(audio_, timeout_ms);
  }
  platform::Socket& control() { return control_; }
  platform::Socket& video_listener() { return video_listener_; }
  platform::Socket& control_listener() { return control_listener_; }

 private:
  static platform::Socket Listen(uint16_t port) {
    auto s = platform::Socket::Listen("127.0.0.1", port);
    return s ? std::move(*s) : platform::Socket();
  }
  static bool AcceptOn(platform::Socket& listener, platform::Socket* into) {
    auto ready = listener.WaitReadable(kWait);
    if (!ready || !*ready) return false;
    auto s = listener.Accept();
    if (!s) return false;
    *into = std::move(*s);
    into->SetRecvTimeout(kWait);
    return true;
  }

  uint16_t port_;
  platform::Socket control_listener_, video_listener_, audio_listener_;
  platform::Socket control_, video_ctrl_, video_data_, audio_;
};

class ProxyLinksTest : public ::testing::Test {
 protected:
  void SetUp() override { proxy_.SetLinkEndpoints(deskhost_.endpoints()); }

  // The peer's AuthRequest, sent before its session is reported in
  // progress, reaches deskhost as sent, and the links come up.
  void Connect() {
    const auto request = AuthRequestBytes();
    Deliver(proxy_, std::vector<uint8_t>(request.begin(), request.begin() + 50));
    Deliver(proxy_, std::vector<uint8_t>(request.begin() + 50, request.end()));
    proxy_.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
    std::vector<uint8_t> got;
    ASSERT_TRUE(deskhost_.Handshake(ReplyBytes(AUTH_RESULT_ACCEPTED), &got));
    EXPECT_EQ(got, request);
    auto report = peer_.Report(0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->kind, kLinkReportHandshake);
    EXPECT_EQ(report->answered, 1);
    EXPECT_EQ(report->accepted, 1);
    ASSERT_TRUE(deskhost_.AcceptMedia());
  }

  RecordingPeer peer_;
  FakeDeskhost deskhost_;
  Proxy proxy_{nullptr, nullptr, &peer_};
};

TEST_F(ProxyLinksTest, FramesFollowTheAcknowledgementsInOrderAndAudioFollowsItsFormat) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The first two values go out before the peer acknowledged anything.
  ASSERT_EQ(deskhost_.ReadAck(), 0x12340001u);
  ASSERT_TRUE(deskhost_.SendFrame({1, 2, 3}));
  ASSERT_EQ(deskhost_.ReadAck(), 0x12340000u);
  // A frame longer than a mebibyte comes through whole.
  std::vector<uint8_t> big(3 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  ASSERT_TRUE(deskhost_.SendFrame(big));
  auto first = peer_.Frame(0);
  auto second = peer_.Frame(1);
  ASSERT_TRUE(first && second);
  auto h0 = RVideoFrameHeader::Decode(*first);
  auto h1 = RVideoFrameHeader::Decode(*second);
  EXPECT_EQ(h0->sequence, 0u);
  EXPECT_EQ(h0->length, 3u);
  EXPECT_EQ(std::vector<uint8_t>(first->begin() + 16, first->end()), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(h1->sequence, 1u);
  EXPECT_EQ(h1->length, big.size());
  EXPECT_TRUE(std::equal(big.begin(), big.end(), second->begin() + 16));
  EXPECT_EQ(std::vector<uint8_t>(first->begin() + 8, first->begin() + 16), std::vector<uint8_t>(8, 0));

  // Each FRAMEACK becomes one SyncAck, raised to the plain value when below;
  // none reaches the video-control link.
  Deliver(proxy_, ControlRecord(CONTROL_MSG_FRAMEACK, 5));
  EXPECT_EQ(deskhost_.ReadAck(), kSyncAckPlain);
  ASSERT_TRUE(deskhost_.SendFrame({9}));
  Deliver(proxy_, ControlRecord(CONTROL_MSG_FRAMEACK, kSyncAckScale1));
  EXPECT_EQ(deskhost_.ReadAck(), kSyncAckScale1);
  ASSERT_TRUE(deskhost_.SendFrame({10}));
  auto third = peer_.Frame(3);
  ASSERT_TRUE(third);
  EXPECT_EQ(RVideoFrameHeader::Decode(*third)->sequence, 3u);

  // The audio format, then packets as they come (silence as an empty one).
  AudioFormatMessage format;
  format.sample_rate = 44100;
  format.bits_per_sample = 16;
  format.frame_size = 480;
  const auto f = format.Encode();
  ASSERT_TRUE(deskhost_.SendAudio(std::vector<uint8_t>(f.begin(), f.end())));
  auto audio_report = peer_.Report(1);
  ASSERT_TRUE(audio_report);
  EXPECT_EQ(audio_report->kind, kLinkReportAudioFormat);
  EXPECT_EQ(audio_report->sample_rate, 44100u);
  EXPECT_EQ(audio_report->bits_per_sample, 16u);
  EXPECT_EQ(audio_report->frame_size, 480u);
  for (const std::vector<uint8_t>& payload : {std::vector<uint8_t>{7, 8, 9}, std::vector<uint8_t>{}}) {
    AudioPacket p;
    p.length = static_cast<uint32_t>(payload.size());
    const auto head = p.Encode();
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    ASSERT_TRUE(deskhost_.SendAudio(bytes));
  }
  ASSERT_TRUE(peer_.WaitAudio(2, kWait));
  const auto audio = peer_.audio();
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0], (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_TRUE(audio[1].empty());
  EXPECT_EQ(peer_.hangups(), 0);
}

TEST_F(ProxyLinksTest, InputRecordsReachVideoControlWholeHoweverTheyAreSplit) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // 5 bytes, then 7: one record.
  const auto move = ControlRecord(CONTROL_MSG_MOUSEMOVE, 0, 0x00200010);
  Deliver(proxy_, std::vector<uint8_t>(move.begin(), move.begin() + 5));
  Deliver(proxy_, std::vector<uint8_t>(move.begin() + 5, move.end()));
  EXPECT_EQ(deskhost_.ReadVideoControl(12, kWait), move);

  // A leftover joined with a delivery far larger than any buffer of a
  // record's size, with an acknowledgement in the middle.
  std::vector<uint8_t> stream;
  for (uint32_t i = 0; i < 300; ++i) {
    const auto r = i == 150 ? ControlRecord(CONTROL_MSG_FRAMEACK, 0) : ControlRecord(CONTROL_MSG_KEYDOWN, i, i * 3);
    stream.insert(stream.end(), r.begin(), r.end());
  }
  Deliver(proxy_, std::vector<uint8_t>(stream.begin(), stream.begin() + 7));
  Deliver(proxy_, std::vector<uint8_t>(stream.begin() + 7, stream.end() - 3));
  Deliver(proxy_, std::vector<uint8_t>(stream.end() - 3, stream.end()));
  std::vector<uint8_t> expected(stream.begin(), stream.begin() + 150 * 12);
  expected.insert(expected.end(), stream.begin() + 151 * 12, stream.end());
  EXPECT_EQ(deskhost_.ReadVideoControl(expected.size(), kWait), expected);
  // Nothing more: the acknowledgement went to the video-data link.
  EXPECT_TRUE(deskhost_.ReadVideoControl(12, 300).empty());
}

TEST_F(ProxyLinksTest, TheEndMarkTearsTheLinksDownWithOneHangupAndTheNextPeerConnects) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(deskhost_.ReadAck(), 0x12340001u);
  ASSERT_TRUE(deskhost_.SendFrameLength(Proxy::kFrameEnd));
  EXPECT_TRUE(deskhost_.AllMediaClosed(kWait));
  EXPECT_TRUE(peer_.WaitHangups(1, kWait));
  EXPECT_TRUE(WaitUntil([this] { return !proxy_.in_progress(); }, kWait));
  EXPECT_FALSE(proxy_.connected());
  // A second tear-down right after posts no second hang-up.
  proxy_.CloseLinks();
  platform::SleepMs(200);
  EXPECT_EQ(peer_.hangups(), 1);
  // The next peer's call starts a new handshake.
  const size_t reports = peer_.control_count();
  proxy_.OnSessionEvent(kEventIncomingAccepted, 0, nullptr, 0);
  Deliver(proxy_, AuthRequestBytes());
  proxy_.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  ASSERT_TRUE(deskhost_.Handshake(ReplyBytes(AUTH_RESULT_ACCEPTED)));
  ASSERT_TRUE(deskhost_.AcceptMedia());
  auto report = peer_.Report(reports);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->accepted, 1);
  EXPECT_EQ(deskhost_.ReadAck(), 0x12340001u);
}

TEST_F(ProxyLinksTest, AnOversizedFrameLengthEndsTheRelayWithoutTakingTheMemory) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(deskhost_.ReadAck(), 0x12340001u);
  ASSERT_TRUE(deskhost_.SendFrameLength(Proxy::kMaxFrameLength + 1));
  EXPECT_TRUE(deskhost_.AllMediaClosed(kWait));
  EXPECT_TRUE(peer_.WaitHangups(1, kWait));
  EXPECT_EQ(peer_.frame_count(), 0u);
}

TEST_F(ProxyLinksTest, EventsWhileConnectedOrHandshakingStartNothingAndTerminateTearsDown) {
  Deliver(proxy_, AuthRequestBytes());
  proxy_.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  proxy_.OnSessionEvent(kEventInProgress, 0, nullptr, 0);  // handshaking
  ASSERT_TRUE(deskhost_.Handshake(ReplyBytes(AUTH_RESULT_ACCEPTED)));
  ASSERT_TRUE(deskhost_.AcceptMedia());
  ASSERT_TRUE(WaitUntil([this] { return proxy_.connected(); }, kWait));
  proxy_.OnSessionEvent(kEventInProgress, 0, nullptr, 0);  // connected
  // No second handshake link was opened.
  auto pending = deskhost_.control_listener().WaitReadable(300);
  EXPECT_TRUE(pending && !*pending);
  proxy_.OnSessionEvent(kEventTerminateReceived, 0, nullptr, 0);
  EXPECT_TRUE(deskhost_.AllMediaClosed(kWait));
  EXPECT_EQ(peer_.hangups(), 1);
  EXPECT_FALSE(proxy_.in_progress());
}

TEST_F(ProxyLinksTest, TheChannelsCallBacksReachTheProxy) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The control channel's bytes are the peer's records.
  const auto key = ControlRecord(CONTROL_MSG_KEYDOWN, 0x41);
  proxy_.control_data_callback()->Invoke(key.data(), key.size());
  EXPECT_EQ(deskhost_.ReadVideoControl(12, kWait), key);
  // A state other than 0, or not one i32, changes nothing; 0 tears down.
  const int32_t states[] = {1, 0};
  proxy_.channel_state_callback()->Invoke(&states[1], 2);
  proxy_.channel_state_callback()->Invoke(&states[0], 4);
  EXPECT_TRUE(proxy_.connected());
  proxy_.channel_state_callback()->Invoke(&states[1], 4);
  EXPECT_FALSE(proxy_.connected());
  EXPECT_TRUE(deskhost_.AllMediaClosed(kWait));
  EXPECT_EQ(peer_.hangups(), 1);
}

// Frames and SyncAcks must not wait for a delayed acknowledgement: the
// Proxy's two video links have Nagle's algorithm off on its side.
TEST_F(ProxyLinksTest, BothVideoLinksSendAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(deskhost_.ReadAck(), 0x12340001u);
  int video_links = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) continue;
    if (ntohs(peer.sin_port) != deskhost_.port() + 1) continue;
    int nodelay = 0;
    socklen_t length = sizeof nodelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
    EXPECT_NE(nodelay, 0) << "fd " << fd;
    ++video_links;
  }
  EXPECT_EQ(video_links, 2);
}

// A Proxy with a deskhost of its own, for the parameterised cases.
class ProxyCaseTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { proxy.SetLinkEndpoints(deskhost.endpoints()); }
  RecordingPeer peer;
  FakeDeskhost deskhost;
  Proxy proxy{nullptr, nullptr, &peer};
};

// Bytes of a call that was torn down belong to it: the next viewer's
// AuthRequest reaches deskhost alone and is accepted at the first attempt.
class ProxyLateBytesTest : public ProxyCaseTest {};

TEST_P(ProxyLateBytesTest, TheNextViewersFirstAuthRequestReachesDeskhostAlone) {
  const bool refused = GetParam();
  proxy.OnSessionEvent(kEventIncomingAccepted, 0, nullptr, 0);
  Deliver(proxy, AuthRequestBytes());
  proxy.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  if (refused) {
    ASSERT_TRUE(deskhost.Handshake(ReplyBytes(AUTH_RESULT_WRONG_PASSWORD)));
    ASSERT_TRUE(peer.WaitHangups(1, kWait));
  } else {
    ASSERT_TRUE(deskhost.Handshake(ReplyBytes(AUTH_RESULT_ACCEPTED)));
    ASSERT_TRUE(deskhost.AcceptMedia());
    proxy.OnSessionEvent(kEventTerminateReceived, 0, nullptr, 0);
    ASSERT_TRUE(deskhost.AllMediaClosed(kWait));
  }
  ASSERT_TRUE(WaitUntil([&] { return !proxy.in_progress(); }, kWait));
  // The old peer's input and acknowledgements, late.
  Deliver(proxy, ControlRecord(CONTROL_MSG_KEYDOWN, 0x41));
  Deliver(proxy, ControlRecord(CONTROL_MSG_FRAMEACK, 7));
  Deliver(proxy, std::vector<uint8_t>(5, 0xEE));

  // The next viewer's call: its first session accepted, then its request.
  const size_t reports = peer.control_count();
  proxy.OnSessionEvent(kEventIncomingAccepted, 0, nullptr, 0);
  const auto request = AuthRequestBytes();
  Deliver(proxy, request);
  proxy.OnSessionEvent(kEventIncomingAccepted, 0, nullptr, 0);  // its second session keeps the request
  proxy.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  std::vector<uint8_t> got;
  ASSERT_TRUE(deskhost.Handshake(ReplyBytes(AUTH_RESULT_ACCEPTED), &got));
  EXPECT_EQ(got, request);
  // The old audio relay may still tell its format; the handshake's report follows.
  std::optional<LinkReport> report;
  for (size_t i = reports; (report = peer.Report(i)) && report->kind != kLinkReportHandshake; ++i) {
  }
  ASSERT_TRUE(report);
  EXPECT_EQ(report->accepted, 1);
  EXPECT_TRUE(deskhost.AcceptMedia());
}

INSTANTIATE_TEST_SUITE_P(AfterATearDown, ProxyLateBytesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "refused" : "connected"; });

// A call torn down while its handshake was refused (the Proxy waits its
// second before the hang-up) or still unanswered, and the next call right
// after: the old handshake's thread must leave the next call alone.
class ProxyStaleHandshakeTest : public ProxyCaseTest {};

TEST_P(ProxyStaleHandshakeTest, TheNextCallKeepsItsAuthRequestAndIsNotHungUp) {
  const bool refused = GetParam();
  // The old handshake's report is held until the next call has begun, so
  // that whatever the old thread does afterwards overlaps the next call.
  peer.HoldControlData(true);
  proxy.OnSessionEvent(kEventIncomingAccepted, 0, nullptr, 0);
  Deliver(proxy, AuthRequestBytes("first"));
  proxy.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  if (refused) {
    ASSERT_TRUE(deskhost.Handshake(ReplyBytes(AUTH_RESULT_WRONG_PASSWORD)));
    ASSERT_TRUE(peer.WaitControlSends(1, kWait));
  } else {
    ASSERT_TRUE(deskhost.TakeRequest());
  }
  proxy.OnSessionEvent(kEventTerminateReceived, 0, nullptr, 0);
  // The ended call is hung up by its tear-down.
  EXPECT_EQ(peer.hangups(), 1);

  // The next call, at once.
  proxy.OnSessionEvent(kEventIncomingAccepted, 0, nullptr, 0);
  const auto request = AuthRequestBytes("second");
  Deliver(proxy, request);
  peer.HoldControlData(false);
  proxy.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  std::vector<uint8_t> got;
  ASSERT_TRUE(deskhost.Handshake(ReplyBytes(AUTH_RESULT_ACCEPTED), &got));
  EXPECT_EQ(got, request);
  ASSERT_TRUE(deskhost.AcceptMedia());
  ASSERT_TRUE(WaitUntil([&] { return proxy.connected(); }, kWait));

  // Past the old handshake's second: still connected, no second hang-up,
  // and the peer was told only what deskhost answered (the old refusal
  // before the tear-down, then the acceptance), never a stale failure.
  platform::SleepMs(1500);
  EXPECT_TRUE(proxy.connected());
  EXPECT_EQ(peer.hangups(), 1);
  EXPECT_FALSE(deskhost.AllMediaClosed(200));
  std::vector<std::pair<int, int>> reports;
  for (size_t i = 0; i < peer.control_count(); ++i) {
    const auto report = peer.Report(i);
    ASSERT_TRUE(report);
    if (report->kind == kLinkReportHandshake) reports.emplace_back(report->answered, report->accepted);
  }
  std::vector<std::pair<int, int>> expected;
  if (refused) expected.emplace_back(1, 0);
  expected.emplace_back(1, 1);
  EXPECT_EQ(reports, expected);
}

INSTANTIATE_TEST_SUITE_P(TornDownMidHandshake, ProxyStaleHandshakeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "refused" : "unanswered"; });

// deskhost stops reading the handshake link (before its reply, or after an
// accepted one) while the peer keeps sending: the send blocks, but neither
// the handshake nor a tear-down may wait for it.
class ProxyStalledLinkTest : public ProxyCaseTest {};

TEST_P(ProxyStalledLinkTest, APeerThatKeepsSendingNeverHoldsUpATearDown) {
  const bool answered = GetParam();
  Deliver(proxy, AuthRequestBytes());
  proxy.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  ASSERT_TRUE(deskhost.TakeRequest());

  // The control channel's thread: deliveries until the link stops taking them.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> delivery_started_ms{0};
  std::atomic<bool> in_delivery{false};
  std::atomic<bool> pushed_all{false};
  std::thread pusher([&] {
    const std::vector<uint8_t> chunk(64 * 1024, 0);
    for (size_t sent = 0; !stop && sent < (256u << 20); sent += chunk.size()) {
      delivery_started_ms = platform::MonotonicMs();
      in_delivery = true;
      Deliver(proxy, chunk);
      in_delivery = false;
    }
    pushed_all = true;
  });
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Joiner() {
      stop = true;
      if (t.joinable()) t.join();
    }
  } joiner{stop, pusher};
  // Blocked in a send: one delivery has not come back for a while. On a
  // slow machine the deliveries may all come while the early bytes are still
  // being flushed: they are kept up to their bound, the rest dropped, and the
  // flush is what stalls.
  ASSERT_TRUE(WaitUntil(
      [&] { return pushed_all || (in_delivery && platform::MonotonicMs() - delivery_started_ms > 500); }, 30000));

  // If a closer waits anyway, deskhost's side goes so that the test ends.
  auto bounded = [&](const std::function<bool()>& step) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "held up by the stalled link";
      deskhost.control().Shutdown();
    }
    return done.get();
  };
  if (answered) {
    ASSERT_TRUE(deskhost.control().SendAll(ReplyBytes(AUTH_RESULT_ACCEPTED).data(), 44));
    EXPECT_TRUE(bounded([&] { return deskhost.AcceptMedia(); }));
    auto report = peer.Report(0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->accepted, 1);
  }
  bounded([&] {
    proxy.OnSessionEvent(kEventTerminateReceived, 0, nullptr, 0);
    return true;
  });
  if (answered) {
    EXPECT_TRUE(deskhost.AllMediaClosed(kWait));
  }
  EXPECT_TRUE(peer.WaitHangups(1, kWait));
  EXPECT_TRUE(WaitUntil([&] { return !proxy.in_progress(); }, kWait));
  EXPECT_FALSE(proxy.connected());
}

INSTANTIATE_TEST_SUITE_P(HandshakeLink, ProxyStalledLinkTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "after_an_accepted_reply" : "before_the_reply"; });

// What the peer is told for each reply of deskhost's control port.
struct ReplyCase {
  const char* name;
  std::vector<uint8_t> reply;
  bool close_after;  // the control link closes right after the bytes
  uint8_t answered, accepted;
};

class ProxyReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ProxyReplyTest, ThePeerIsToldAndARefusedCallIsHungUpASecondLater) {
  const ReplyCase& c = GetParam();
  RecordingPeer peer;
  FakeDeskhost deskhost(c.accepted == 1);
  Proxy proxy(nullptr, nullptr, &peer);
  proxy.SetLinkEndpoints(deskhost.endpoints());
  Deliver(proxy, AuthRequestBytes());
  proxy.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  ASSERT_TRUE(deskhost.Handshake(c.reply));
  if (c.close_after) deskhost.control().Close();
  const uint64_t start = platform::MonotonicMs();
  auto report = peer.Report(0);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->kind, kLinkReportHandshake);
  EXPECT_EQ(report->answered, c.answered);
  EXPECT_EQ(report->accepted, c.accepted);
  if (c.accepted) {
    EXPECT_TRUE(deskhost.AcceptMedia());
    EXPECT_EQ(peer.hangups(), 0);
    return;
  }
  ASSERT_TRUE(peer.WaitHangups(1, kWait));
  EXPECT_GE(platform::MonotonicMs() - start, 900u);
  EXPECT_TRUE(WaitUntil([&] { return !proxy.in_progress(); }, kWait));
  EXPECT_FALSE(proxy.connected());
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> b, size_t n) {
  b.resize(n);
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ProxyReplyTest,
    ::testing::Values(ReplyCase{"accepted", ReplyBytes(AUTH_RESULT_ACCEPTED), false, 1, 1},
                      ReplyCase{"wrong_password", ReplyBytes(AUTH_RESULT_WRONG_PASSWORD), false, 1, 0},
                      ReplyCase{"busy", ReplyBytes(AUTH_RESULT_BUSY), false, 1, 0},
                      // Longer than the reply buffer: read whole, still accepted.
                      ReplyCase{"long_payload", ReplyBytes(AUTH_RESULT_ACCEPTED, 600), false, 1, 1},
                      // A reply without a result byte accepts nobody.
                      ReplyCase{"no_result", ReplyBytes(AUTH_RESULT_ACCEPTED, 0), false, 1, 0},
                      ReplyCase{"not_a_reply",
                                [] {
                                  auto b = ReplyBytes(AUTH_RESULT_ACCEPTED);
                                  b[1] = 2;
                                  return b;
                                }(),
                                false, 1, 0},
                      ReplyCase{"closed_in_the_payload", Truncated(ReplyBytes(AUTH_RESULT_ACCEPTED), 10), true, 0, 0},
                      ReplyCase{"closed_without_reply", {}, true, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyHandshakeTest, NobodyOnTheControlPortGivesAnUnansweredReport) {
  RecordingPeer peer;
  Proxy proxy(nullptr, nullptr, &peer);
  proxy.SetLinkEndpoints(PipeStartRecord::EndpointsFor(cv::test::ReservePortBlock(3)));
  proxy.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  auto report = peer.Report(0);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->answered, 0);
  EXPECT_EQ(report->accepted, 0);
  EXPECT_TRUE(peer.WaitHangups(1, kWait));
}

TEST(ProxyHandshakeTest, MediaConnectsStopOnceTheLinksAreTornDown) {
  RecordingPeer peer;
  FakeDeskhost deskhost(/*media_ports=*/false);
  Proxy proxy(nullptr, nullptr, &peer);
  proxy.SetLinkEndpoints(deskhost.endpoints());
  Deliver(proxy, AuthRequestBytes());
  proxy.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  ASSERT_TRUE(deskhost.Handshake(ReplyBytes(AUTH_RESULT_ACCEPTED)));
  ASSERT_TRUE(peer.Report(0));
  platform::SleepMs(500);  // a few refused attempts
  proxy.OnSessionEvent(kEventTerminateReceived, 0, nullptr, 0);
  EXPECT_FALSE(proxy.in_progress());
  // Ports that open after the tear-down are never reached.
  deskhost.ListenMedia();
  auto pending = deskhost.video_listener().WaitReadable(800);
  EXPECT_TRUE(pending && !*pending);
  // And the next call's handshake is not held up by the old one.
  proxy.OnSessionEvent(kEventIncomingAccepted, 0, nullptr, 0);
  Deliver(proxy, AuthRequestBytes());
  proxy.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  ASSERT_TRUE(deskhost.Handshake(ReplyBytes(AUTH_RESULT_ACCEPTED)));
  EXPECT_TRUE(deskhost.AcceptMedia());
}

TEST(ProxyHandshakeTest, EarlyControlBytesAreBoundedAndClearedByATearDown) {
  RecordingPeer peer;
  FakeDeskhost deskhost(false);
  Proxy proxy(nullptr, nullptr, &peer);
  proxy.SetLinkEndpoints(deskhost.endpoints());
  // Stale bytes from a peer that left are not handed to the next one.
  Deliver(proxy, std::vector<uint8_t>(Proxy::kEarlyControlLimit * 2, 0xEE));
  proxy.OnSessionEvent(kEventTerminateReceived, 0, nullptr, 0);
  proxy.OnSessionEvent(kEventIncomingAccepted, 0, nullptr, 0);
  const auto request = AuthRequestBytes();
  Deliver(proxy, request);
  proxy.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  std::vector<uint8_t> got;
  ASSERT_TRUE(deskhost.Handshake(ReplyBytes(AUTH_RESULT_WRONG_PASSWORD), &got));
  EXPECT_EQ(got, request);
  EXPECT_TRUE(peer.WaitHangups(1, kWait));
}

}  // namespace
}  // namespace cv::netbridge::test

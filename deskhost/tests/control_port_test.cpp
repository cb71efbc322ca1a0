// deskhost's control port, end to end: a real deskhost process on a free
// port, a prepared hive in a temporary HOME, its own Xvfb at 1920 x 1080.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/wire_control_port.h"
#include "common/wire_media.h"
#include "deskhost/server/connection_table.h"
#include "deskhost/server/guess_limiter.h"
#include "deskhost/server/media_manager.h"
#include "deskhost/server/repeated_records.h"
#include "deskhost/server/sha1.h"
#include "deskhost/tests/viewer/viewer_client.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/guess_flood.h"
#include "tests/support/hex_text.h"
#include "tests/support/link_squatter.h"
#include "tests/support/net_namespace.h"
#include "tests/support/test_env.h"

namespace cv::test {
namespace {

constexpr const char* kPassword = kDeskhostPassword;
constexpr const char* kUuidHex = "00112233445566778899aabbccddeeff";
// A reply may take this long when two busy cores run the server; a place
// held by a guess's wait would keep it out for 4 s and more.
constexpr int kReplyMs = 3000;

// The host name field as the server fills it: up to the first dot, padded.
std::string HostFieldHex() {
  char name[64] = {};
  ::gethostname(name, sizeof name - 1);
  if (char* dot = std::strchr(name, '.')) *dot = '\0';
  std::string hex;
  char b[3];
  for (size_t i = 0; i < 64; ++i) {
    std::snprintf(b, sizeof b, "%02x", i < 63 ? static_cast<uint8_t>(name[i]) : 0);
    hex += b;
  }
  return hex;
}

// Expected replies are written as hex with these names for the fields the
// test cannot fix in advance; "id" stands for a session id, which must be
// nonzero.
std::string Expand(std::string pattern) {
  auto put = [&](const std::string& key, const std::string& value) {
    for (size_t at; (at = pattern.find(key)) != std::string::npos;) pattern.replace(at, key.size(), value);
  };
  unsigned v[4] = {0, 0, 0, 0};
  std::sscanf(CV_VERSION_STRING, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  char version[17];
  std::snprintf(version, sizeof version, "%04x%04x%04x%04x", v[0], v[1], v[2], v[3]);
  put("{host}", HostFieldHex());
  put("{uuid}", kUuidHex);
  put("{ver}", version);
  put("{zero-id}", std::string(40, '0'));
  return pattern;
}

using test::ConnectFrom;
// A connection to 127.0.0.1:port from the loopback address `source`.
platform::Socket ConnectFrom(const std::string& source, uint16_t port) {
  return ConnectFrom(source, "127.0.0.1", port);
}

// One request from `source` to `to_address`:port and its whole reply (the
// server closes after it).
std::vector<uint8_t> ExchangeFrom(const std::string& source, const std::string& to_address, uint16_t port,
                                  const std::vector<uint8_t>& request) {
  platform::Socket s = ConnectFrom(source, to_address, port);
  std::vector<uint8_t> reply;
  if (!s.valid() || !s.SendAll(request.data(), request.size())) return reply;
  for (;;) {
    auto ready = s.WaitReadable(10000);
    if (!ready || !*ready) return reply;
    uint8_t buf[256];
    auto n = s.RecvSome(buf, sizeof buf);
    if (!n || *n == 0) return reply;
    reply.insert(reply.end(), buf, buf + *n);
  }
}

std::vector<uint8_t> ExchangeFrom(const std::string& source, uint16_t port, const std::vector<uint8_t>& request) {
  return ExchangeFrom(source, "127.0.0.1", port, request);
}

// An accepted request's session: with picture and sound, or input only
// (ctrlagent is put beside deskhost for it).
enum class Session { kNone, kAudioVideo, kInputOnly };

struct EdgeCase {
  const char* name;
  std::string request_hex;  // sent as it stands
  bool half_close;          // the viewer closes its side after sending
  const char* reply;        // expected bytes (Expand), "" = no reply at all
  // An accepted request: bytes 8..27 are a fresh, nonzero session id, and
  // the session is ended before the next case.
  Session session = Session::kNone;
  // Closed as soon as its header is read: it names no message of the port.
  bool ended_at_header = false;
};

// The AuthRequest of the table: hash of `password`, 800 x 600, the words.
std::string AuthHex(const std::string& password, uint32_t opt, uint32_t must, uint8_t host_size = 0,
                    const std::string& name = "viewer") {
  auto r = MakeAuthRequest(password, 800, 600, opt, must);
  r.use_host_resolution = host_size;
  r.client_name = name;
  return HexText(AuthRequestBytes(r));
}

class ControlPortTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the companions, an accepted session ends as soon as the viewer
    // has opened its connections. Debug records on: they must not carry
    // secrets either.
    DeskhostOptions options;
    options.display_width = 1920;
    options.display_height = 1080;
    options.hive_lines = {"\"FirstTimeMonitor\" dword 0", std::string("\"ServerUUID\" binary ") + kUuidHex};
    options.debug_records = true;
    host_ = new DeskhostFixture(options);
    port_ = host_->port();
    ASSERT_TRUE(host_->Start());
  }
  static void TearDownTestSuite() { delete host_; }

  // Ends an accepted session: the viewer opens its connections, the session
  // finds no companions and closes them again.
  static void EndSession(Viewer& viewer) {
    ASSERT_TRUE(viewer.OpenSessionLinks(5000)) << viewer.error();
    EXPECT_TRUE(viewer.WaitVideoDataClosed(10000));
    viewer.CloseAll();
    ASSERT_TRUE(WaitIdle());
  }

  // Ends an accepted input-only session: the viewer connects to Port+3,
  // where ctrlagent's heartbeat comes, and leaves; ctrlagent then ends, and
  // is taken away again.
  static void EndInputOnlySession() {
    auto agent = platform::Socket::Connect("127.0.0.1", static_cast<uint16_t>(port_ + 3), 2000);
    ASSERT_TRUE(agent) << agent.error();
    uint8_t heartbeat[ControlMessage::kSize];
    auto readable = agent->WaitReadable(5000);
    ASSERT_TRUE(readable && *readable);
    ASSERT_TRUE(agent->RecvAll(heartbeat, sizeof heartbeat));
    EXPECT_EQ(ControlMessage::Decode(wire::Bytes(heartbeat, sizeof heartbeat))->type, CONTROL_MSG_HEARTBEAT);
    agent->Close();
    EXPECT_TRUE(host_->programs().WaitNoneRunning({"ctrlagent"}, 15000));
    std::filesystem::remove(host_->programs().path() + "/ctrlagent");
    ASSERT_TRUE(WaitIdle());
  }

  static bool WaitIdle() { return WaitNotBusy(port_); }

  static inline DeskhostFixture* host_ = nullptr;
  static inline uint16_t port_ = 0;
};

TEST_F(ControlPortTest, EdgeCasesGiveTheExactReplyBytes) {
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string http_get = HexText(reinterpret_cast<const uint8_t*>(get.data()), get.size());
  const std::string long_probe = "0001 03e8 000000000000 01" + std::string(2 * 993, '0');
  const std::string unterminated_name =
      AuthHex(kPassword, 0, 0).substr(0, 80) + std::string(64, 'f') + AuthHex(kPassword, 0, 0).substr(144);
  const EdgeCase cases[] = {
      {"probe, plain", "0001 0008 0000000000000000", false, "0000 0048 0000000e 0005 00 00 {host}"},
      {"probe, extended: size field still 72", "0001 0008 0000000000000100", false,
       "0000 0048 0000000e 0005 01 00 {host} 00000018 {uuid} 0000 000000000000"},
      {"probe without payload: the flag reads zero", "0001 0000", false, "0000 0048 0000000e 0005 00 00 {host}"},
      {"probe with a 1,000-byte payload", long_probe, false,
       "0000 0048 0000000e 0005 01 00 {host} 00000018 {uuid} 0000 000000000000"},
      {"mandatory 3: result 3, bit 0 cleared, password not compared", AuthHex("wrong", 0, 3), false,
       "0000 0028 03 00 0005 {zero-id} 00000002 {ver} 00000000"},
      {"mandatory 6 with the right password: result 3", AuthHex(kPassword, 0xF, 6), false,
       "0000 0028 03 00 0005 {zero-id} 00000006 {ver} 00000000"},
      {"wrong password: result 1, optional word masked", AuthHex("wrong", 0xF, 0), false,
       "0000 0028 01 00 0005 {zero-id} 0000000e {ver} 00000000"},
      {"wrong password, host size asked: size word still given", AuthHex("wrong", 0, 0, 1), false,
       "0000 0028 01 00 0005 {zero-id} 00000000 {ver} 07800438"},
      {"authentication shorter than its layout: zero fields", "0002 0008 1122334455667788", false,
       "0000 0028 01 00 0005 {zero-id} 00000000 {ver} 00000000"},
      {"type 0, its payload never sent: no reply", "0000 0004", false, "", Session::kNone, true},
      {"unknown type, its payload never sent: no reply", "0007 0004", false, "", Session::kNone, true},
      {"unknown type announcing 64 KB that never come: no reply", "0009 ffff", false, "", Session::kNone, true},
      {"an HTTP request: no reply", http_get, false, "", Session::kNone, true},
      {"payload cut short, then closed: no reply", "0002 00c4 00112233445566778899", true, ""},
      {"header cut short, then closed: no reply", "0001 00", true, ""},
      {"nothing sent, closed: no reply", "", true, ""},
      {"accepted: optional word 0x0F gives 0x0E", AuthHex(kPassword, 0xF, 0), false,
       "0000 0028 00 00 0005 {zero-id} 0000000e {ver} 00000000", Session::kAudioVideo},
      {"accepted: host size 1920 x 1080", AuthHex(kPassword, 0, 0, 1), false,
       "0000 0028 00 00 0005 {zero-id} 00000000 {ver} 07800438", Session::kAudioVideo},
      {"accepted: name not UTF-8 and not terminated", unterminated_name, false,
       "0000 0028 00 00 0005 {zero-id} 00000000 {ver} 00000000", Session::kAudioVideo},
      {"accepted: input-only, ctrlagent holds Port+3", AuthHex(kPassword, 0x4, 1), false,
       "0000 0028 00 00 0005 {zero-id} 00000004 {ver} 00000000", Session::kInputOnly},
      {"input-only, no ctrlagent to take Port+3: busy, no session id", AuthHex(kPassword, 0x4, 1), false,
       "0000 0028 02 00 0005 {zero-id} 00000004 {ver} 00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = BytesFromHex(Expand(c.reply));
    if (c.session != Session::kNone) {
      if (c.session == Session::kInputOnly) host_->programs().AddBuilt("ctrlagent");
      Viewer viewer("127.0.0.1", port_);
      auto reply = viewer.AuthenticateRaw(BytesFromHex(c.request_hex));
      ASSERT_TRUE(reply) << viewer.error();
      auto got = reply->Encode();
      std::vector<uint8_t> id(got.begin() + 8, got.begin() + 28);
      EXPECT_NE(id, std::vector<uint8_t>(20, 0)) << "session id";
      std::fill(got.begin() + 8, got.begin() + 28, 0);
      EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), expected);
      if (c.session == Session::kInputOnly) {
        EndInputOnlySession();
      } else {
        EndSession(viewer);
      }
      continue;
    }
    auto x = ExchangeRaw("127.0.0.1", port_, BytesFromHex(c.request_hex), 8000, c.half_close);
    ASSERT_TRUE(x.connected);
    EXPECT_TRUE(x.closed) << "the server closes the connection";
    EXPECT_EQ(x.reply, expected);
    if (c.half_close) {
      EXPECT_LT(x.elapsed_ms, 2000u) << "an early close frees the slot at once";
    }
    if (c.ended_at_header) {
      EXPECT_LT(x.elapsed_ms, 2000u) << "not kept for the 5 s a request may take to come";
    }
  }
}

// An input-only viewer connects to Port+3 and types the moment it reads
// that it was accepted. When ctrlagent could not be started with the
// listener, or ended before it held it, the viewer was told accepted anyway
// and Port+3 was let go at once, for another local user to listen on and
// take its keys. It is told busy, the log says why, nothing listens on
// Port+3, no ctrlagent is left running, and the next viewer is served.
TEST_F(ControlPortTest, AnInputOnlyViewerIsToldBusyUnlessCtrlagentHoldsPort3) {
  const std::string agent = host_->programs().path() + "/ctrlagent";
  const struct {
    const char* name;
    const char* file;  // nullptr: none
    int mode;
    std::string why;
  } cases[] = {
      {"no ctrlagent beside deskhost", nullptr, 0, "ctrlagent cannot be started: No such file or directory"},
      {"a ctrlagent that may not be run", "#!/bin/sh\nexit 0\n", 0644,
       "ctrlagent cannot be started: Permission denied"},
      {"a ctrlagent that ends at once", "#!/bin/sh\nexit 0\n", 0755, "ctrlagent ended with 0 before it was ready"},
      {"a ctrlagent that crashes at its start", "#!/bin/sh\nkill -SEGV $$\n", 0755,
       "ctrlagent ended with 139 before it was ready"},
      // (Its sleeps do not get the listener: only the script holds it.)
      {"a ctrlagent that never says it holds the port", "#!/bin/sh\nwhile :; do sleep 1 3>&-; done\n", 0755,
       "ctrlagent was not ready within " + std::to_string(deskhost::MediaManager::kReadyMs) + " ms, it is ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file != nullptr) {
      std::ofstream(agent) << c.file;
      ASSERT_EQ(::chmod(agent.c_str(), static_cast<mode_t>(c.mode)), 0);
    }
    Viewer viewer("127.0.0.1", port_);
    auto reply = viewer.Authenticate(MakeAuthRequest(kPassword, 800, 600, 0, FEATURE_ORLC_MODE));
    ASSERT_TRUE(reply) << viewer.error();
    EXPECT_EQ(reply->result, AUTH_RESULT_BUSY);
    EXPECT_EQ(reply->session_id, decltype(reply->session_id){});
    EXPECT_EQ(WaitingConnections(port_ + 3), -1) << "nothing listens on Port+3";
    EXPECT_TRUE(host_->programs().Running("ctrlagent").empty()) << "no ctrlagent is left";
    EXPECT_TRUE(WaitForText(host_->log_path(), c.why, 3000));
    EXPECT_TRUE(WaitForText(host_->log_path(), "ctrlagent could not be started, the viewer is told busy", 3000));
    viewer.CloseAll();
    std::filesystem::remove(agent);
    // The session is over: the next viewer is not told busy.
    ASSERT_TRUE(WaitIdle());
  }
}

TEST_F(ControlPortTest, AWrongPasswordWhileAViewerIsConnectedIsBusyNotWrong) {
  Viewer first("127.0.0.1", port_);
  auto accepted = first.Authenticate(MakeAuthRequest(kPassword, 800, 600));
  ASSERT_TRUE(accepted && accepted->result == AUTH_RESULT_ACCEPTED);
  // Busy is decided before the password is compared; the feature reply and
  // the host's size are still given.
  const auto expected = BytesFromHex(Expand("0000 0028 02 00 0005 {zero-id} 0000000e {ver} 07800438"));
  for (const char* password : {"wrong", kPassword}) {
    SCOPED_TRACE(password);
    auto request = MakeAuthRequest(password, 800, 600, 0xF);
    request.use_host_resolution = 1;
    auto x = ExchangeRaw("127.0.0.1", port_, AuthRequestBytes(request), 5000);
    EXPECT_EQ(x.reply, expected);
  }
  EndSession(first);
}

// A viewer connects its session links the moment it reads a successful
// AuthReply, once each, without retrying: the listeners must already be up.
TEST_F(ControlPortTest, TheSessionPortsListenBeforeTheReplyIsSent) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Viewer viewer("127.0.0.1", port_);
    auto reply = viewer.Authenticate(MakeAuthRequest(kPassword, 800, 600));
    ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer.error();
    std::vector<platform::Socket> links;
    for (int offset : {1, 1, 2}) {
      auto s = platform::Socket::Connect("127.0.0.1", static_cast<uint16_t>(port_ + offset), 2000);
      ASSERT_TRUE(s) << "Port+" << offset << ": " << std::strerror(s.error());
      links.push_back(std::move(*s));
    }
    // The session took all three: without companions it ends and closes them.
    EXPECT_TRUE(viewer.WaitClosed(links[1], 10000));
    links.clear();
    viewer.CloseAll();
    ASSERT_TRUE(WaitIdle());
  }
}

// The password hash (the stored one and the viewer's) never reaches the log,
// whole or as dumped bytes, even with debug records on.
TEST_F(ControlPortTest, NoPasswordHashIsLoggedAtAnyLevel) {
  auto refused = ExchangeRaw("127.0.0.1", port_, AuthRequestBytes(MakeAuthRequest("wrong", 800, 600)), 5000);
  ASSERT_EQ(refused.reply.size(), AuthReply::kSize);
  Viewer viewer("127.0.0.1", port_);
  auto reply = viewer.Authenticate(MakeAuthRequest(kPassword, 800, 600));
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer.error();
  EndSession(viewer);
  const std::string log = host_->log_path();
  ASSERT_TRUE(WaitForText(log, "sha1sum not match", 5000));
  ASSERT_TRUE(WaitForText(log, "sha1sum match, accept client", 5000));
  EXPECT_GT(CountText(log, "msg type: 2"), 0) << "debug records are written";
  for (const char* password : {"wrong", kPassword}) {
    uint8_t hash[20];
    deskhost::Sha1Digest(reinterpret_cast<const uint8_t*>(password), std::strlen(password), hash);
    const std::string whole = HexText(hash, sizeof hash);
    const std::string spaced = HexText(hash, 6, " ") + " ";
    EXPECT_EQ(CountText(log, whole), 0) << password;
    EXPECT_EQ(CountText(log, spaced), 0) << password;
  }
}

TEST_F(ControlPortTest, TwoSessionIdsDiffer) {
  std::vector<std::array<uint8_t, 20>> ids;
  for (int i = 0; i < 2; ++i) {
    Viewer viewer("127.0.0.1", port_);
    auto reply = viewer.Authenticate(MakeAuthRequest(kPassword, 800, 600));
    ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED);
    ids.push_back(reply->session_id);
    EndSession(viewer);
  }
  EXPECT_NE(ids[0], ids[1]);
}

// Silent connections hold no place: beside five of them a sixth is served
// at once, and they are given up after a few seconds.
TEST_F(ControlPortTest, SilentConnectionsHoldNoPlaceAndAreGivenUp) {
  // Five silent peers, each from an address of its own.
  std::vector<platform::Socket> idle;
  for (int i = 0; i < 5; ++i) {
    auto s = ConnectFrom("127.0.0." + std::to_string(2 + i), port_);
    ASSERT_TRUE(s.valid());
    idle.push_back(std::move(s));
  }
  platform::SleepMs(200);  // all five accepted
  const uint64_t start = platform::MonotonicMs();
  EXPECT_TRUE(Probe("127.0.0.1", port_, false, 3000));
  EXPECT_LT(platform::MonotonicMs() - start, 2500u);
  for (size_t i = 0; i < idle.size(); ++i) {
    ASSERT_TRUE(idle[i].WaitReadable(10000).value()) << i;
    // Given up after the time a request has to arrive, not before.
    EXPECT_GE(platform::MonotonicMs() - start, 4000u) << i;
    uint8_t b;
    auto n = idle[i].RecvSome(&b, 1);
    EXPECT_TRUE(!n || *n == 0) << "a silent peer's connection is closed";
  }
  EXPECT_LE(platform::MonotonicMs() - start, 8000u);
}

// One peer without the password cannot hold the slots: at its third
// connection that has not authenticated its oldest silent one is closed at
// once, and others are served. Whole requests waiting for their turn are
// not pushed out: then the newcomer is closed.
TEST_F(ControlPortTest, OneAddressHoldsAtMostTwoConnectionsThatHaveNotAuthenticated) {
  const std::string peer = "127.0.0.9";
  std::vector<platform::Socket> held;
  for (int i = 0; i < 2; ++i) held.push_back(ConnectFrom(peer, port_));
  platform::SleepMs(200);  // both waiting for their requests
  const uint64_t start = platform::MonotonicMs();
  platform::Socket third = ConnectFrom(peer, port_);
  ASSERT_TRUE(third.valid());
  uint8_t b;
  ASSERT_TRUE(held[0].WaitReadable(3000).value());
  auto n = held[0].RecvSome(&b, 1);
  EXPECT_TRUE(!n || *n == 0) << "the oldest is closed without a reply";
  EXPECT_LT(platform::MonotonicMs() - start, 1000u);
  EXPECT_FALSE(held[1].WaitReadable(200).value()) << "two are left";
  EXPECT_FALSE(third.WaitReadable(0).value());
  // Another address is served at once, and so is the same address once
  // its two connections are gone.
  EXPECT_TRUE(Probe("127.0.0.1", port_, false, 1000));
  held.clear();
  third.Close();
  const uint64_t deadline = platform::MonotonicMs() + 3000;
  std::optional<ProbeReply> served;
  while (!served && platform::MonotonicMs() < deadline) {
    auto s = ConnectFrom(peer, port_);
    auto request = ProbeRequestBytes(false);
    if (s.valid() && s.SendAll(request.data(), request.size())) {
      uint8_t reply[ProbeReply::kSize];
      auto ready = s.WaitReadable(1000);
      if (ready && *ready && s.RecvAll(reply, sizeof reply)) served.emplace();
    }
    if (!served) platform::SleepMs(50);
  }
  EXPECT_TRUE(served);

  // Five wrong passwords: the next two wait a second for their turn, whole.
  const auto wrong = AuthRequestBytes(MakeAuthRequest("wrong", 800, 600));
  for (int i = 0; i < deskhost::GuessLimiter::kFreeFailures; ++i) {
    ASSERT_EQ(ExchangeFrom(peer, port_, wrong).size(), AuthReply::kSize) << i;
  }
  std::vector<platform::Socket> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(ConnectFrom(peer, port_));
    ASSERT_TRUE(waiting.back().SendAll(wrong.data(), wrong.size()));
  }
  platform::SleepMs(100);
  platform::Socket newcomer = ConnectFrom(peer, port_);
  ASSERT_TRUE(newcomer.valid());
  ASSERT_TRUE(newcomer.WaitReadable(3000).value());
  n = newcomer.RecvSome(&b, 1);
  EXPECT_TRUE(!n || *n == 0) << "the newcomer is closed without a reply";
  for (auto& w : waiting) {
    uint8_t reply[AuthReply::kSize];
    ASSERT_TRUE(w.WaitReadable(10000).value());
    EXPECT_TRUE(w.RecvAll(reply, sizeof reply)) << "a waiting request is answered";
  }
}

// Five wrong passwords from one address are answered at once; the sixth
// answer waits about a second, with the same bytes, and one log line. Other
// addresses are not slowed down. (The whole table of waits is in
// guess_limiter_test.cpp.)
TEST_F(ControlPortTest, GuessingFromOneAddressIsSlowedDown) {
  const std::string guesser = "127.0.0.20";
  const auto request = AuthRequestBytes(MakeAuthRequest("wrong", 800, 600));
  const auto expected = BytesFromHex(Expand("0000 0028 01 00 0005 {zero-id} 00000000 {ver} 00000000"));
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    const uint64_t start = platform::MonotonicMs();
    EXPECT_EQ(ExchangeFrom(guesser, port_, request), expected);
    const uint64_t took = platform::MonotonicMs() - start;
    if (i <= 5) {
      EXPECT_LT(took, 800u);
    } else {
      EXPECT_GE(took, 900u);
      EXPECT_LT(took, 3000u);
    }
  }
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(ExchangeFrom("127.0.0.21", port_, request), expected);
  EXPECT_LT(platform::MonotonicMs() - start, 800u);
  const std::string log = host_->log_path();
  ASSERT_TRUE(WaitForText(log, "wrong passwords from 127.0.0.20", 2000));
  EXPECT_EQ(CountText(log, "wrong passwords from 127.0.0.20"), 1);
}

// The bound on comparisons of the passwords of all peers but this user's
// own: 30 a minute at once, and past them 2.5 a second. (Written out, not
// taken from the server's constants, which it checks.)
constexpr int kFreeComparisonsAMinute = 30;
constexpr uint64_t kComparisonGapMs = 400;

// The most passwords of peers other than this user's own that may be
// compared within took_ms: the free ones of each minute begun, and one per
// gap; two more for a comparison under way at either end.
int ComparisonBound(uint64_t took_ms) {
  const auto minutes = static_cast<int>(took_ms / 60000) + 1;
  return kFreeComparisonsAMinute * minutes + static_cast<int>(took_ms / kComparisonGapMs) + 2;
}

// Runs testviewer as uid nobody (another local user) from 127.0.0.1; its
// exit code.
int TestviewerAsNobody(uint16_t port, const std::string& args) {
  const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups " + BinPath("testviewer") + " -p " +
                          std::to_string(port) + " " + args + " >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Signs in with the right password from `source` to `to_address`:port and,
// when accepted, opens the session's links from there too; without
// companions the session closes them and ends. The reply's result; -1 when
// none came within reply_ms. It does not wait until the server is free
// again: a thread in another host's namespace cannot ask 127.0.0.1. The
// request goes send_after_ms after the connection is made (a slow link).
int SignInOnce(const std::string& source, const std::string& to_address, uint16_t port, int reply_ms,
               int send_after_ms = 0) {
  platform::Socket control = ConnectFrom(source, to_address, port);
  const auto request = AuthRequestBytes(MakeAuthRequest(kPassword, 800, 600));
  uint8_t reply[AuthReply::kSize];
  if (send_after_ms > 0) platform::SleepMs(static_cast<uint32_t>(send_after_ms));
  if (!control.valid() || !control.SendAll(request.data(), request.size())) return -1;
  auto ready = control.WaitReadable(reply_ms);
  if (!ready || !*ready || !control.RecvAll(reply, sizeof reply)) return -1;
  const int result = AuthReply::Decode(wire::Bytes(reply, sizeof reply))->result;
  if (result != AUTH_RESULT_ACCEPTED) return result;
  std::vector<platform::Socket> links;
  for (int offset : {1, 1, 2}) links.push_back(ConnectFrom(source, to_address, static_cast<uint16_t>(port + offset)));
  ready = links[1].WaitReadable(10000);
  return result;
}

// Signs in with the right password from the local address `source` (a
// connection of this user's own) and, when accepted, ends the session with
// links from there too. The reply's result; -1 when none came.
int SignInFrom(const std::string& source, uint16_t port, int reply_ms = 10000) {
  const int result = SignInOnce(source, "127.0.0.1", port, reply_ms);
  if (result != AUTH_RESULT_ACCEPTED) return result;
  return WaitNotBusy(port) ? result : -1;
}

// netbridge's handshakes come from 127.0.0.1, as every local user can.
// Another user's idle connections from there, or its wrong passwords,
// leave this user's connections from 127.0.0.1 answered at once.
TEST_F(ControlPortTest, AnotherLocalUserDoesNotTakeThisUsersPlacesOnLoopback) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  {
    SCOPED_TRACE("idle connections");
    LinkSquatter squatter("connect", 4000, {port_});
    platform::SleepMs(500);  // it holds what it can
    // Bounds that two busy cores keep: a place the other user held would
    // refuse the probe or keep it waiting for the squatter's 4 s.
    for (int i = 0; i < 5; ++i) {
      const uint64_t start = platform::MonotonicMs();
      EXPECT_TRUE(Probe("127.0.0.1", port_, false, 3000)) << i;
      EXPECT_LT(platform::MonotonicMs() - start, 2500u) << i;
    }
    EXPECT_TRUE(WaitForText(host_->log_path(), "local user 65534 holds 2 connections", 5000));
  }
  {
    SCOPED_TRACE("wrong passwords");
    // Seven: the sixth and seventh answers wait; the next would wait 4 s.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(TestviewerAsNobody(port_, "auth -P wrong"), 3) << i;
    ASSERT_TRUE(WaitForText(host_->log_path(), "wrong passwords from local user 65534", 2000));
    Viewer viewer("127.0.0.1", port_);
    const uint64_t start = platform::MonotonicMs();
    auto reply = viewer.Authenticate(MakeAuthRequest(kPassword, 800, 600));
    ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer.error();
    EXPECT_LT(platform::MonotonicMs() - start, 2500u);  // the other user's next answer waits 4 s
    EndSession(viewer);
  }
}

// Another local user guesses from ever-new loopback addresses, forty at a
// time. Past the free wrong passwords of a minute each answer used to wait
// holding its place: all five places waited, and this user's right password
// (from its own socket on 127.0.0.1, as netbridge's viewers come, and from
// an address the guesser does not use) was refused for as long as it ran.
TEST_F(ControlPortTest, AnotherLocalUserGuessingFromEverNewAddressesKeepsNoViewerOut) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups " + TestToolPath("guess_flood") + " " +
                          std::to_string(port_) + " 15000 40";
  const uint64_t start = platform::MonotonicMs();
  FILE* flood = ::popen(cmd.c_str(), "r");
  ASSERT_NE(flood, nullptr);
  platform::SleepMs(2000);  // it holds what it can
  for (const char* source : {"127.0.0.1", "127.0.0.200"}) {
    SCOPED_TRACE(source);
    // Each try is a second apart; a busy machine may refuse one, while
    // before every try was refused.
    int result = -1;
    for (int tries = 0; tries < 4 && result != AUTH_RESULT_ACCEPTED; ++tries) {
      if (tries > 0) platform::SleepMs(1000);
      result = SignInFrom(source, port_);
    }
    EXPECT_EQ(result, static_cast<int>(AUTH_RESULT_ACCEPTED));
  }
  char line[128] = {};
  const bool reported = std::fgets(line, sizeof line, flood) != nullptr;
  ::pclose(flood);
  const uint64_t took = platform::MonotonicMs() - start;
  ASSERT_TRUE(reported);
  int connections = 0, answers = 0, quick = 0;
  ASSERT_EQ(std::sscanf(line, "connections %d answers %d quick %d", &connections, &answers, &quick), 3) << line;
  EXPECT_GT(connections, 100) << "it kept guessing";
  // The bound on all peers stays: each wrong answer is a comparison.
  EXPECT_LE(answers, ComparisonBound(took)) << line;
}

// Two connections of this user's own from 127.0.0.1 that send nothing (a
// browser's preconnects, an idle client of this user's), each made again as
// soon as it is closed, held both connections that an address may have
// before it signs in: this user's own viewer there (netbridge's road) was
// closed at every try. The oldest silent one goes for it instead.
TEST_F(ControlPortTest, SilentConnectionsOfThisUsersOwnKeepNoViewerOfItsOut) {
  GuessFlood silent({"--to", "127.0.0.1", "--port", std::to_string(port_), "--from", "127.0.0.0/24", "--addresses", "1",
                     "--silent", "2"});
  ASSERT_TRUE(silent.started());
  platform::SleepMs(500);  // both held
  constexpr int kTries = 10;
  int in = 0;
  // The longest time from the start or a sign-in to the next sign-in (or
  // the end).
  uint64_t last_in = platform::MonotonicMs(), longest_without = 0;
  for (int i = 0; i < kTries; ++i) {
    const bool signed_in = SignInFrom("127.0.0.1", port_, kReplyMs) == AUTH_RESULT_ACCEPTED;
    const uint64_t now = platform::MonotonicMs();
    longest_without = std::max(longest_without, now - last_in);
    if (signed_in) {
      ++in;
      last_in = now;
    }
    platform::SleepMs(200);
  }
  const auto counts = silent.Stop();
  ASSERT_TRUE(counts);
  std::printf("[ own silent connections ] 127.0.0.1 signed in %d of %d, at most %llu ms without (%d of them)\n", in,
              kTries, static_cast<unsigned long long>(longest_without), counts->connections);
  EXPECT_GT(counts->connections, 2) << "they were made again as they were closed";
  EXPECT_GE(in, kTries - 1);
  EXPECT_LE(longest_without, 6000u);
}

// Idle connections from three addresses of another host, two each, made
// again as soon as one is closed: they hold no place, and an honest
// viewer's probes are answered at once.
TEST_F(ControlPortTest, IdleConnectionsFromThreeAddressesDoNotKeepViewersOut) {
  RemoteHost remote(3);
  if (!remote.ok()) GTEST_SKIP() << "needs root for a network namespace";
  std::atomic<bool> done{false};
  std::atomic<int> connections{0};
  // Two connections from each address, made again as soon as one is closed.
  std::thread attacker([&] {
    remote.InNamespace([&] {
      std::vector<platform::Socket> held(6);
      while (!done) {
        for (size_t i = 0; i < held.size(); ++i) {
          if (held[i].valid()) {
            auto ready = held[i].WaitReadable(0);
            if (!ready || !*ready) continue;
            held[i].Close();
          }
          held[i] = ConnectFrom(remote.peer_addr(static_cast<int>(i / 2)), remote.host_addr(), port_);
          if (held[i].valid()) ++connections;
        }
        platform::SleepMs(5);
      }
    });
  });
  platform::SleepMs(1000);  // every place held
  // A viewer tries again when it gets no answer; each gets one within 3 s,
  // most at the first try.
  const uint64_t start = platform::MonotonicMs();
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    const uint64_t deadline = platform::MonotonicMs() + 3000;
    while (platform::MonotonicMs() < deadline) {
      if (Probe("127.0.0.1", port_, false, 1000)) {
        ++answered;
        break;
      }
    }
  }
  done = true;
  attacker.join();
  EXPECT_GE(connections.load(), 6);
  EXPECT_EQ(answered, 20);
  EXPECT_LT(platform::MonotonicMs() - start, 10000u);
}

// Three addresses flood the port with connections (idle ones re-opened as
// soon as they are closed, or requests trickled a byte a second), wanting
// more places than there are. A viewer whose request comes a moment after
// its connection (netbridge forwards it as it arrives; a busy machine runs
// the connection's thread late) had its place taken before the request was
// read, and was closed unanswered.
// (Its refusals use up a minute's log lines of refusals: it runs after the
// test that reads one.)
TEST_F(ControlPortTest, AConnectionFloodFromThreeAddressesLeavesEveryProbeAnswered) {
  enum class Flood { kIdle, kTrickle };
  for (Flood kind : {Flood::kIdle, Flood::kTrickle}) {
    SCOPED_TRACE(kind == Flood::kIdle ? "idle connections" : "trickled requests");
    std::atomic<bool> done{false};
    std::atomic<int> connections{0};
    std::vector<std::thread> attackers;
    const auto request = AuthRequestBytes(MakeAuthRequest("wrong", 800, 600));
    for (int a = 0; a < 3; ++a) {
      const std::string from = "127.0.0." + std::to_string(50 + a);
      // Four idle connections of an address, or two trickling ones.
      const int count = kind == Flood::kIdle ? 4 : 2;
      for (int c = 0; c < count; ++c) {
        attackers.emplace_back([&, from] {
          while (!done) {
            platform::Socket s = ConnectFrom(from, port_);
            if (!s.valid()) {
              platform::SleepMs(1);
              continue;
            }
            ++connections;
            // Until it is closed: silent, or a byte a second.
            for (size_t sent = 0; !done; ++sent) {
              if (kind == Flood::kTrickle && (sent >= request.size() || !s.SendAll(&request[sent], 1))) break;
              auto closed = s.WaitReadable(kind == Flood::kIdle ? 50 : 1000);
              if (!closed || *closed) break;
            }
          }
        });
      }
    }
    platform::SleepMs(1000);  // every place held, more wanted
    int answered = 0;
    for (int i = 0; i < 10; ++i) {
      platform::Socket s = ConnectFrom("127.0.0.9", port_);
      platform::SleepMs(200);
      const auto probe = ProbeRequestBytes(false);
      uint8_t reply[ProbeReply::kSize];
      if (s.valid() && s.SendAll(probe.data(), probe.size())) {
        auto ready = s.WaitReadable(10000);
        if (ready && *ready && s.RecvAll(reply, sizeof reply)) ++answered;
      }
      platform::SleepMs(100);
    }
    done = true;
    for (auto& t : attackers) t.join();
    EXPECT_GE(connections.load(), 6) << "more than the five places";
    EXPECT_EQ(answered, 10);
  }
}

// A flood of probes, with debug records on, once rotated the log and its
// backup away within seconds. The records of the failed attempts before it
// stay: past twenty a minute, a kind's records are only counted.
TEST_F(ControlPortTest, AProbeFloodLeavesTheFirstFailedAttemptsInTheLog) {
  const std::string log = host_->log_path();
  auto marked = MakeAuthRequest("wrong", 800, 600, 0x5A5A0000);
  auto first = ExchangeFrom("127.0.0.40", port_, AuthRequestBytes(marked));
  ASSERT_EQ(first.size(), AuthReply::kSize);
  ASSERT_TRUE(WaitForText(log, "client feat opt:  0x5A5A0000", 5000));
  const auto probe = ProbeRequestBytes(true);
  for (int i = 0; i < 2100; ++i) {
    ASSERT_FALSE(ExchangeFrom("127.0.0.41", port_, probe).empty()) << i;
  }
  EXPECT_EQ(CountText(log, "client feat opt:  0x5A5A0000") + CountText(log + ".bak", "client feat opt:  0x5A5A0000"),
            1);
}

TEST_F(ControlPortTest, ManyBadRequestsAtOnceLeaveTheServerServing) {
  std::vector<std::thread> peers;
  for (int i = 0; i < 20; ++i) {
    peers.emplace_back([i] {
      const std::vector<std::string> junk = {"ffff ffff 00", "0002 ffff", "0001", "0000 0000", "0003 0010 41"};
      ExchangeRaw("127.0.0.1", port_, BytesFromHex(junk[i % junk.size()]), 8000, true);
    });
  }
  for (auto& t : peers) t.join();
  auto reply = Probe("127.0.0.1", port_, true, 8000);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->extended);
  EXPECT_FALSE(host_->deskhost().Poll()) << "deskhost is still running";
}

TEST_F(ControlPortTest, TheTestViewerToolPrintsEveryField) {
  // The tool as run by hand.
  const std::string cmd = BinPath("testviewer") + " -p " + std::to_string(port_) + " probe -e";
  FILE* out = ::popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  EXPECT_EQ(::pclose(out), 0);
  for (const char* field : {"features:      0xe", "version:       5", "extended:      1", "host name:",
                            "server uuid:   00112233445566778899aabbccddeeff", "wireless:      0", "mac:"}) {
    EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
  }
}

// The LAN of an attacker with many addresses: another host (a namespace
// joined by a veth) that owns every address of 10.128.0.0/9, and a viewer
// there whose address on the link lies outside that range.
class AttackerLan {
 public:
  static constexpr const char* kRange = "10.128.0.0/9";

  AttackerLan() : host_(1, "192.168." + std::to_string(::getpid() % 200 + 20) + ".") {
    ok_ = host_.ok() && host_.OwnRange(kRange);
  }
  bool ok() const { return ok_; }
  RemoteHost& host() { return host_; }
  const std::string& server() const { return host_.host_addr(); }

  // The LAN viewer signs in once, from its address on the link or from
  // `source` of the range: the reply's result, -1 when none came within
  // reply_ms. An accepted one's session has ended on return. Its request
  // goes send_after_ms after its connection.
  int ViewerSignIn(uint16_t port, int reply_ms, const std::string& source = {}, int send_after_ms = 0) {
    int result = -1;
    const std::string from = source.empty() ? host_.peer_addr(0) : source;
    // The look at whether the session is over comes from the viewer's own
    // address: its next sign-in ends the guessing delay that it adds.
    host_.InNamespace([&] {
      result = SignInOnce(from, server(), port, reply_ms, send_after_ms);
      if (result == AUTH_RESULT_ACCEPTED && !WaitNotBusy(port, 20000, server(), from)) result = -1;
    });
    return result;
  }

 private:
  RemoteHost host_;
  bool ok_ = false;
};

// A sign-in that may take `tries` tries, `apart_ms` apart (a viewer's user
// tries again): the try that got in, 0 when none did.
template <typename SignIn>
int TryThatSignsIn(int tries, int apart_ms, SignIn sign_in) {
  for (int i = 0; i < tries; ++i) {
    if (i > 0) platform::SleepMs(apart_ms);
    if (sign_in() == AUTH_RESULT_ACCEPTED) return i + 1;
  }
  return 0;
}

// Three LAN addresses that have guessed seven times each (each one's next
// answer waits 4 s, the one after 8 s) hold 2 + 2 + 1 connections, each a
// wrong password and one byte more, and open a new one whenever one is
// answered or closed. Places whose answers waited out a guessing delay, with
// a byte unread, were given to no one: every viewer was refused, from the LAN
// and from this user's own 127.0.0.1, and stayed so after the attacker had
// closed them, until their waits ran out.
TEST_F(ControlPortTest, FivePlacesHeldByWrongAnswersThatWaitKeepNoViewerOut) {
  AttackerLan lan;
  if (!lan.ok()) GTEST_SKIP() << "needs root for network namespaces";
  // A right password from 127.0.0.1 ends the waits that the tests before
  // added up there (each look at whether a session still runs is a wrong
  // password), which would slow the sign-ins from there below.
  ASSERT_EQ(SignInFrom("127.0.0.1", port_), static_cast<int>(AUTH_RESULT_ACCEPTED));
  const std::vector<std::string> guessers = {"10.128.1.1", "10.128.1.2", "10.128.1.3"};
  const auto wrong = AuthRequestBytes(MakeAuthRequest("wrong", 800, 600));
  {
    // The sixth and seventh answers wait 1 s and 2 s.
    std::vector<std::thread> guessing;
    std::atomic<int> answered{0};
    for (const std::string& from : guessers) {
      guessing.emplace_back([&, from] {
        lan.host().InNamespace([&] {
          for (int i = 0; i < 7; ++i)
            answered += ExchangeFrom(from, lan.server(), port_, wrong).size() == AuthReply::kSize;
        });
      });
    }
    for (auto& t : guessing) t.join();
    ASSERT_EQ(answered.load(), 21);
  }
  std::atomic<bool> done{false};
  std::atomic<int> connections{0};
  auto held_request = wrong;
  held_request.push_back(0);  // the one byte more
  std::thread attacker([&] {
    lan.host().InNamespace([&] {
      const int owner[] = {0, 0, 1, 1, 2};
      std::vector<platform::Socket> held(std::size(owner));
      while (!done) {
        for (size_t i = 0; i < held.size(); ++i) {
          if (held[i].valid()) {
            auto ready = held[i].WaitReadable(0);
            if (ready && !*ready) continue;
            held[i].Close();
          }
          held[i] = ConnectFrom(guessers[owner[i]], lan.server(), port_);
          if (held[i].valid() && held[i].SendAll(held_request.data(), held_request.size())) ++connections;
        }
        platform::SleepMs(5);
      }
    });
  });
  platform::SleepMs(1000);  // every place held, each answer waiting
  // The right password, tried every 0.5 s from each side in turn.
  const int kSignIns = 4;
  int lan_in = 0, local_in = 0;
  for (int i = 0; i < kSignIns; ++i) {
    lan_in += TryThatSignsIn(2, 500, [&] { return lan.ViewerSignIn(port_, kReplyMs); }) > 0;
    platform::SleepMs(500);
    local_in += TryThatSignsIn(2, 500, [&] { return SignInFrom("127.0.0.1", port_, kReplyMs); }) > 0;
    platform::SleepMs(500);
  }
  done = true;
  attacker.join();
  EXPECT_GE(connections.load(), 5);
  EXPECT_EQ(lan_in, kSignIns) << "sign-ins from the LAN within two tries";
  EXPECT_EQ(local_in, kSignIns) << "sign-ins from 127.0.0.1 within two tries";

  // The attacker closed its connections: none of them keeps a place while
  // its wait runs on. (The newest waited tens of seconds.)
  const uint64_t deadline = platform::MonotonicMs() + 3000;
  bool probed = false;
  while (!probed && platform::MonotonicMs() < deadline) {
    probed = Probe("127.0.0.1", port_, false, 1000).has_value();
    if (!probed) platform::SleepMs(100);
  }
  EXPECT_TRUE(probed) << "a probe answered within 3 s of the attacker's close";
  EXPECT_EQ(lan.ViewerSignIn(port_, kReplyMs), static_cast<int>(AUTH_RESULT_ACCEPTED)) << "after the close";
}

struct LanFlood {
  const char* name;
  const char* from;  // the flood's addresses, inside AttackerLan::kRange
  int addresses;     // taken in turn; 0: a new one for each connection
  int threads;
  int pace_ms;  // each thread's, between the starts of its connections
};

// Wrong passwords from many addresses of the LAN. Past the free wrong
// answers of a minute each wrong answer used to wait holding its place, and
// places were given to newcomers that had guessed nothing: ever-new
// addresses took them all, a viewer's before its request was read, and the
// right password from an address of the LAN the flood does not use was
// refused for as long as the flood ran (from this user's own 127.0.0.1 now
// and then).
TEST_F(ControlPortTest, AGuessingFloodFromManyLanAddressesKeepsNoViewerOut) {
  AttackerLan lan;
  if (!lan.ok()) GTEST_SKIP() << "needs root for network namespaces";
  // Each from addresses of its own, which the server has not seen guess.
  // Fewer threads than a real flood's: today's server kept viewers out with
  // these as with forty, and they leave two busy cores to the server. The
  // paced ones try each address seldom, as a viewer's retries would.
  const LanFlood floods[] = {
      {"a new address for each connection, as fast as it goes", "10.160.0.0/11", 0, 12, 0},
      {"5,000 addresses in turn, each below three tries a second", "10.192.0.0/11", 5000, 8, 1},
      {"a new address for each connection, about 60 a second", "10.224.0.0/11", 0, 6, 16},
      {"the addresses of a /24 in turn, about 50 a second", "10.128.7.0/24", 0, 6, 20},
  };
  for (const LanFlood& f : floods) {
    SCOPED_TRACE(f.name);
    const uint64_t start = platform::MonotonicMs();
    GuessFlood flood({"--netns", lan.host().namespace_name(), "--to", lan.server(), "--port", std::to_string(port_),
                      "--from", f.from, "--addresses", std::to_string(f.addresses), "--threads",
                      std::to_string(f.threads), "--pace-ms", std::to_string(f.pace_ms), "--ms", "60000"});
    ASSERT_TRUE(flood.started());
    platform::SleepMs(2000);  // the free wrong answers used, every place it can take held
    // A sign-in every 2 s from each: from the LAN within three tries (its
    // user tries again), from this user's own socket at every try.
    const int kSignIns = 3;
    int lan_in = 0, local_in = 0;
    std::string lan_tries;  // the try that got in, each time
    for (int i = 0; i < kSignIns; ++i) {
      const uint64_t round = platform::MonotonicMs();
      const int lan_try = TryThatSignsIn(3, 500, [&] { return lan.ViewerSignIn(port_, kReplyMs); });
      lan_in += lan_try > 0;
      lan_tries += " " + std::to_string(lan_try);
      local_in += SignInFrom("127.0.0.1", port_, kReplyMs) == AUTH_RESULT_ACCEPTED;
      const uint64_t now = platform::MonotonicMs();
      if (now < round + 2000) platform::SleepMs(static_cast<uint32_t>(round + 2000 - now));
    }
    const auto counts = flood.Stop();
    const uint64_t took = platform::MonotonicMs() - start;
    ASSERT_TRUE(counts);
    std::printf(
        "[ %s ] connections %d, wrong answers %d (%d within 1 s), LAN %d of %d (tries:%s), 127.0.0.1 %d of %d\n",
        f.name, counts->connections, counts->answers, counts->quick, lan_in, kSignIns, lan_tries.c_str(), local_in,
        kSignIns);
    // Each of its threads waits for its answer, which comes as the bound
    // lets it, or for its connection to be given up.
    EXPECT_GT(counts->connections, f.threads) << "it kept guessing";
    EXPECT_GT(counts->answers, 10) << "its passwords were compared";
    EXPECT_EQ(lan_in, kSignIns) << "sign-ins from the LAN within three tries";
    EXPECT_EQ(local_in, kSignIns) << "sign-ins from 127.0.0.1 at the first try";
    // The bound on all peers together stays, whoever signs in meanwhile:
    // each wrong answer is a comparison.
    EXPECT_LE(counts->answers, ComparisonBound(took));
  }
}

// One LAN address whose answers wait (it guessed six times) connects, sends
// a wrong password and hangs up, thousands of times. Its records are
// summarised like any flood's, so what was logged before stays: each used to
// write a record of its own, and a few thousand rotated the log and its
// backup away.
TEST_F(ControlPortTest, AFloodFromOneAddressWhoseAnswersWaitIsSummarisedInTheLog) {
  AttackerLan lan;
  if (!lan.ok()) GTEST_SKIP() << "needs root for network namespaces";
  const std::string log = host_->log_path();
  const auto logged = [&](const std::string& text) { return CountText(log, text) + CountText(log + ".bak", text); };
  // What came before: an accepted viewer's records are always written.
  auto before = MakeAuthRequest(kPassword, 800, 600);
  before.client_name = "before the flood";
  Viewer viewer("127.0.0.1", port_);
  auto reply = viewer.Authenticate(before);
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer.error();
  EndSession(viewer);
  ASSERT_TRUE(WaitForText(log, "client (before the flood)", 5000));

  const std::string guesser = "10.128.9.9";
  const auto wrong = AuthRequestBytes(MakeAuthRequest("wrong", 800, 600));
  const std::string waits = "wrong passwords from " + guesser + ", its next answer waits";
  int sent = 0;
  lan.host().InNamespace([&] {
    for (int i = 0; i < 6; ++i) ASSERT_EQ(ExchangeFrom(guesser, lan.server(), port_, wrong).size(), AuthReply::kSize);
    ASSERT_TRUE(WaitForText(log, waits, 5000));
    // A moment apart, so that the server has seen the last one go (the
    // address may hold only two connections).
    for (int i = 0; i < 3000; ++i) {
      platform::Socket s = ConnectFrom(guesser, lan.server(), port_);
      sent += s.valid() && s.SendAll(wrong.data(), wrong.size());
      s.Close();
      platform::SleepMs(1);
    }
  });
  EXPECT_GT(sent, 2000);
  // Whatever was still to be written.
  ASSERT_TRUE(Probe("127.0.0.1", port_, false, 3000));
  platform::SleepMs(500);
  std::printf("[ one address, %d connections ] %d records of its waits\n", sent, logged(waits));
  EXPECT_LE(logged(waits), deskhost::RepeatedRecords::kFullPerPeer);
  EXPECT_EQ(logged("client (before the flood)"), 1) << "the record from before the flood is kept";
}

// Six hundred connections from ever-new addresses of a flat /16 that send
// nothing: more than can wait, so some are given up. The newest of the most
// crowded part used to go, which was often the viewer's own connection from
// inside that /16, closed before its request was read. A viewer whose
// request comes at once gets in, from inside the block as from outside it.
TEST_F(ControlPortTest, SilentConnectionsFromTheViewersOwnBlockDoNotPushItOut) {
  AttackerLan lan;
  if (!lan.ok()) GTEST_SKIP() << "needs root for network namespaces";
  GuessFlood flood({"--netns", lan.host().namespace_name(), "--to", lan.server(), "--port", std::to_string(port_),
                    "--from", "10.130.0.0/16", "--silent", "600", "--threads", "4"});
  ASSERT_TRUE(flood.started());
  platform::SleepMs(2000);  // more wait than may
  const struct {
    const char* name;
    std::string source;
  } viewers[] = {{"inside the block", "10.130.100.1"}, {"outside it", lan.host().peer_addr(0)}};
  for (const auto& v : viewers) {
    SCOPED_TRACE(v.name);
    constexpr int kTries = 10;
    int in = 0;
    for (int i = 0; i < kTries; ++i) {
      in += lan.ViewerSignIn(port_, kReplyMs, v.source) == AUTH_RESULT_ACCEPTED;
      platform::SleepMs(200);
    }
    std::printf("[ %s ] signed in %d of %d\n", v.name, in, kTries);
    EXPECT_GE(in, kTries - 1);
  }
  const auto counts = flood.Stop();
  ASSERT_TRUE(counts);
  EXPECT_GT(counts->connections, 600) << "some were given up and made again";
}

// The passwords compared with the stored one and found wrong, as deskhost's
// log and its backup tell once it stopped: a record each, or counted in a
// summary ("N more failed attempts from A in the last minute"). Only what
// stands after the first `after` in the log counts, when given.
int WrongComparisonsLogged(const std::string& log, const std::string& after = {}) {
  std::string text = ReadFileText(log + ".bak") + ReadFileText(log);
  if (!after.empty()) {
    const size_t at = text.find(after);
    text = at == std::string::npos ? std::string() : text.substr(at);
  }
  int n = 0;
  for (size_t at = 0; (at = text.find("sha1sum not match", at)) != std::string::npos; ++at) ++n;
  const std::string summary = " more failed attempts from ";
  for (size_t at = 0; (at = text.find(summary, at)) != std::string::npos; ++at) {
    size_t digits = at;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
    n += std::atoi(text.c_str() + digits);
  }
  return n;
}

// The bound on comparisons holds whatever this user's own loopback
// connections send. Any request of theirs used to take the place of a wrong
// answer that waited out the bound, so bytes of no known message (a web
// page's GET to 127.0.0.1 is one) raised the flood's comparisons twentyfold;
// and each right password of theirs gave every guesser thirty more.
TEST(ComparisonBoundTest, TheBoundHoldsWhateverThisUsersOwnConnectionsSend) {
  enum class Own { kJunk, kSignIns };
  const struct {
    const char* name;
    Own own;
  } cases[] = {
      {"two loops sending bytes of no known message to 127.0.0.1", Own::kJunk},
      {"the user signing in from 127.0.0.1 every 2 s", Own::kSignIns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AttackerLan lan;
    if (!lan.ok()) GTEST_SKIP() << "needs root for network namespaces";
    DeskhostFixture host;
    ASSERT_TRUE(host.Start());
    const uint16_t port = host.port();
    const uint64_t start = platform::MonotonicMs();
    GuessFlood flood({"--netns", lan.host().namespace_name(), "--to", lan.server(), "--port", std::to_string(port),
                      "--from", "10.160.0.0/11", "--threads", "12"});
    ASSERT_TRUE(flood.started());
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> own;
    if (c.own == Own::kJunk) {
      for (int t = 0; t < 2; ++t) {
        own.emplace_back([&] {
          const std::vector<uint8_t> junk = {0x50, 0x4F, 0x00, 0x00};
          while (!done) {
            auto x = ExchangeRaw("127.0.0.1", port, junk, 2000, false);
            sent += x.connected;
          }
        });
      }
    }
    int signed_in = 0;
    for (uint64_t round = platform::MonotonicMs(); round < start + 16000; round += 2000) {
      // (Not SignInFrom: its look at whether the server is busy is a wrong
      // password of this user's own, which the log would count too.)
      if (c.own == Own::kSignIns) {
        signed_in += SignInOnce("127.0.0.1", "127.0.0.1", port, kReplyMs) == AUTH_RESULT_ACCEPTED;
      }
      const uint64_t now = platform::MonotonicMs();
      if (now < round + 2000) platform::SleepMs(static_cast<uint32_t>(round + 2000 - now));
    }
    done = true;
    for (auto& t : own) t.join();
    const auto counts = flood.Stop();
    ASSERT_TRUE(host.Stop().has_value());  // the stop writes what was only counted
    const uint64_t took = platform::MonotonicMs() - start;
    ASSERT_TRUE(counts);
    const int compared = WrongComparisonsLogged(host.log_path());
    std::printf(
        "[ %s ] %d wrong passwords compared in %llu ms (flood: %d connections, %d answers; own: %d junk, "
        "%d sign-ins)\n",
        c.name, compared, static_cast<unsigned long long>(took), counts->connections, counts->answers, sent.load(),
        signed_in);
    // Each of its threads waits for its answer, which comes as the bound
    // lets it, or for its connection to be given up.
    EXPECT_GT(counts->connections, 12) << "it kept guessing";
    EXPECT_GE(compared, kFreeComparisonsAMinute) << "the flood's passwords were compared";
    EXPECT_LE(compared, ComparisonBound(took));
    if (c.own == Own::kJunk) {
      EXPECT_GT(sent.load(), 100);
    } else {
      EXPECT_GE(signed_in, 6);
    }
  }
}

// However another local user's guessing loops end their connections, all
// its guesses share its one guessing delay. Connections that shut their
// sending side down after the password (their answers still come) were
// counted as a local user not known, and ones reset at once (SO_LINGER 0)
// before they were looked at as 0.0.0.0 or as that unknown user: each such
// peer had delays of its own beside the user's, and a mix of loops got two
// or three times the comparisons one delay allows. Each row is a deskhost of
// its own, all at once.
TEST(ComparisonBoundTest, HoweverAnotherUsersConnectionsEndTheyShareItsGuessingDelay) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  constexpr int kGuessingUser = 40002;
  const struct {
    const char* name;
    std::vector<std::string> ending;  // guess_flood's threads and how they end
    int min_connections;              // it kept guessing
  } cases[] = {
      {"closed after the answer", {"--threads", "2"}, deskhost::GuessLimiter::kFreeFailures},
      {"half-closed beside closed", {"--threads", "2", "--half-close", "1"}, deskhost::GuessLimiter::kFreeFailures},
      {"reset at once", {"--threads", "4", "--reset", "4"}, 100},
      {"each way, from one user", {"--threads", "3", "--half-close", "1", "--reset", "1"}, 50},
  };
  // Each fixture sets the environment its deskhost is started and stopped
  // in: they are made in order, and stopped and gone in the reverse order.
  struct Hosts : std::vector<std::unique_ptr<DeskhostFixture>> {
    ~Hosts() {
      while (!empty()) pop_back();
    }
  } hosts;
  std::vector<std::unique_ptr<GuessFlood>> floods;
  for (const auto& c : cases) {
    hosts.push_back(std::make_unique<DeskhostFixture>());
    ASSERT_TRUE(hosts.back()->Start()) << c.name;
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> args = {"--to", "127.0.0.1", "--port", std::to_string(hosts[i]->port())};
    args.insert(args.end(), {"--from", "127.0.0.0/24", "--addresses", "1"});
    args.insert(args.end(), cases[i].ending.begin(), cases[i].ending.end());
    floods.push_back(std::make_unique<GuessFlood>(args, kGuessingUser));
    ASSERT_TRUE(floods.back()->started()) << cases[i].name;
  }
  platform::SleepMs(6000);
  // All stop at once: each waits up to 3 s for its last answers.
  std::vector<std::optional<GuessFlood::Counts>> counts(floods.size());
  std::vector<std::thread> stops;
  for (size_t i = 0; i < floods.size(); ++i) stops.emplace_back([&, i] { counts[i] = floods[i]->Stop(); });
  for (auto& t : stops) t.join();
  for (size_t i = std::size(cases); i-- > 0;) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(hosts[i]->Stop().has_value());  // the stop writes what was only counted
    ASSERT_TRUE(counts[i]);
    const int compared = WrongComparisonsLogged(hosts[i]->log_path());
    std::printf("[ guesses %s ] %d wrong passwords compared, %d connections, %d answers\n", c.name, compared,
                counts[i]->connections, counts[i]->answers);
    EXPECT_GE(counts[i]->connections, c.min_connections) << "it kept guessing";
    EXPECT_GE(compared, 1);
    // One delay within the 6 s and the 3 s the last answer may take: five
    // at once, then 1, 2 and 4 s apart.
    EXPECT_LE(compared, 9);
    EXPECT_EQ(CountText(hosts[i]->log_path(), "from an unknown local user"), 0);
    hosts.pop_back();
  }
}

// Wrong passwords whose connections were reset while they waited in the
// backlog (deskhost held still): by the time they are accepted their peer
// cannot be read. They were compared for 0.0.0.0, a peer with delays of its
// own beside every address's; no one can read their answer.
TEST(ComparisonBoundTest, ConnectionsResetBeforeTheyAreAcceptedAreNotCompared) {
  AttackerLan lan;
  if (!lan.ok()) GTEST_SKIP() << "needs root for network namespaces";
  for (const bool from_lan : {false, true}) {
    SCOPED_TRACE(from_lan ? "a host of the LAN" : "this machine");
    DeskhostFixture host;
    ASSERT_TRUE(host.Start());
    const uint16_t port = host.port();
    const auto wrong = AuthRequestBytes(MakeAuthRequest("wrong", 800, 600));
    const pid_t pid = host.deskhost().process().pid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    int sent = 0;
    const auto reset_guesses = [&](const std::string& from, const std::string& to) {
      for (int i = 0; i < 8; ++i) {
        platform::Socket s = ConnectFrom(from, to, port);
        if (!s.valid() || !s.SendAll(wrong.data(), wrong.size())) continue;
        const linger hard{1, 0};
        ::setsockopt(s.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ++sent;
      }
    };
    if (from_lan) {
      lan.host().InNamespace([&] { reset_guesses(lan.host().peer_addr(0), lan.server()); });
    } else {
      reset_guesses("127.0.0.1", "127.0.0.1");
    }
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_EQ(sent, 8);
    // They are taken from the backlog at once; a password compared is
    // answered within a second (the first five of a peer).
    platform::SleepMs(1500);
    ASSERT_TRUE(host.Stop().has_value());
    EXPECT_EQ(WrongComparisonsLogged(host.log_path()), 0);
  }
}

// A server that stops compares no more passwords. The accept loop went on
// serving until the listener was shut, after the companions had ended (up to
// 5 s here, a companion that does not end when asked), and without the wait
// that bounds them: thousands of wrong passwords were compared, though none
// was answered.
TEST(ComparisonBoundTest, AStoppingServerComparesNothing) {
  AttackerLan lan;
  if (!lan.ok()) GTEST_SKIP() << "needs root for network namespaces";
  DeskhostOptions options;
  options.debug_records = true;  // the stop's first record is one
  DeskhostFixture host(options);
  host.programs().AddRecorder("vidpump", "exec sleep 30");
  host.programs().AddRecorder("audpump", "exec sleep 30");
  ASSERT_TRUE(host.Start());
  const uint16_t port = host.port();
  // A session whose companions never connect: it runs until the stop.
  Viewer viewer("127.0.0.1", port);
  auto reply = viewer.Authenticate(MakeAuthRequest(kPassword, 800, 600));
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer.error();
  ASSERT_TRUE(viewer.OpenSessionLinks(5000)) << viewer.error();
  GuessFlood flood({"--netns", lan.host().namespace_name(), "--to", lan.server(), "--port", std::to_string(port),
                    "--from", "10.160.0.0/11", "--threads", "12"});
  ASSERT_TRUE(flood.started());
  platform::SleepMs(1500);  // told "busy", nothing compared
  ASSERT_TRUE(host.Stop().has_value());
  const auto counts = flood.Stop();
  ASSERT_TRUE(counts);
  EXPECT_GT(counts->connections, 12) << "it guessed while the server stopped";
  // The stop's first record: the companions are asked to end.
  const std::string stopping = "Wait AV server stop (1)";
  ASSERT_TRUE(WaitForText(host.log_path(), stopping, 1000));
  // Those being answered as it began may finish.
  const int compared = WrongComparisonsLogged(host.log_path(), stopping);
  std::printf("%d wrong passwords compared while the server stopped (flood: %d connections)\n", compared,
              counts->connections);
  EXPECT_LE(compared, deskhost::ConnectionTable::kMaxConnections);
}

// An address whose answers wait (seven wrong passwords: the next waits 4 s)
// sends a hundred more and hangs up at once, as a client that gives up on a
// slow answer and tries again does. Each used to reserve a further wait that
// nothing gave back, so the right password from there waited for minutes
// (thousands of hang-ups: for hours). A request that is never compared
// costs its address nothing: the right password gets in within the one
// wait and a try.
TEST_F(ControlPortTest, RequestsThatHangUpBeforeTheirTurnCostTheirAddressNothing) {
  const std::string from = "127.0.0.60";
  const auto wrong = AuthRequestBytes(MakeAuthRequest("wrong", 800, 600));
  for (int i = 0; i < 7; ++i) ASSERT_EQ(ExchangeFrom(from, port_, wrong).size(), AuthReply::kSize) << i;
  int hung_up = 0;
  for (int i = 0; i < 100; ++i) {
    platform::Socket s = ConnectFrom(from, port_);
    if (!s.valid() || !s.SendAll(wrong.data(), wrong.size())) continue;
    ::shutdown(s.fd(), SHUT_WR);
    // The server closes its side once it has seen this one go.
    auto closed = s.WaitReadable(2000);
    hung_up += closed && *closed;
  }
  // The right password, by a client that waits 3 s for its answer and then
  // tries again.
  const uint64_t start = platform::MonotonicMs();
  int tries = 0, result = -1;
  while (result != AUTH_RESULT_ACCEPTED && platform::MonotonicMs() < start + 15000) {
    ++tries;
    result = SignInFrom(from, port_, 3000);
  }
  std::printf("[ %d hang-ups ] signed in at try %d, %llu ms\n", hung_up, tries,
              static_cast<unsigned long long>(platform::MonotonicMs() - start));
  EXPECT_EQ(hung_up, 100);
  EXPECT_EQ(result, static_cast<int>(AUTH_RESULT_ACCEPTED));
  EXPECT_LE(tries, 3) << "within the wait of 4 s and a try";
}

// Two wrong passwords at once from an address whose answers wait (five
// wrong ones: the next waits 1 s). The second used to be given a turn when it
// came, a wait of five failures after the first's (1 s), so two connections
// that loop got more guesses than the delays allow; it is compared a whole
// wait after the first's failure, the sixth's (2 s).
TEST_F(ControlPortTest, TwoPasswordsAtOnceFromOneAddressAreComparedAWaitApart) {
  const std::string from = "127.0.0.61";
  const auto wrong = AuthRequestBytes(MakeAuthRequest("wrong", 800, 600));
  for (int i = 0; i < deskhost::GuessLimiter::kFreeFailures; ++i) {
    ASSERT_EQ(ExchangeFrom(from, port_, wrong).size(), AuthReply::kSize) << i;
  }
  uint64_t answered_ms[2] = {0, 0};
  std::vector<std::thread> both;
  for (uint64_t& at : answered_ms) {
    both.emplace_back([&] {
      if (ExchangeFrom(from, port_, wrong).size() == AuthReply::kSize) at = platform::MonotonicMs();
    });
  }
  for (auto& t : both) t.join();
  ASSERT_NE(answered_ms[0], 0u);
  ASSERT_NE(answered_ms[1], 0u);
  const uint64_t apart = std::max(answered_ms[0], answered_ms[1]) - std::min(answered_ms[0], answered_ms[1]);
  std::printf("[ two at once ] answered %llu ms apart\n", static_cast<unsigned long long>(apart));
  EXPECT_GE(apart, 1500u) << "the wait after six is 2 s, after five 1 s";
}

// A web page in this user's browser that fetches http://127.0.0.1:Port/
// sends an HTTP request. Its first four bytes, read as a header, announce a
// message of 21,536 bytes that never comes: each such connection waited 5 s,
// and two loops of them (a browser opens several connections a host) held
// both connections that an address may have before it signs in, keeping
// this user's own viewer on 127.0.0.1 (netbridge's road) out.
TEST_F(ControlPortTest, AWebPagesRequestsKeepNoViewerOfThisUserOut) {
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nAccept: */*\r\nOrigin: http://example.invalid\r\n\r\n";
  const std::vector<uint8_t> request(get.begin(), get.end());
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> page;
  for (int t = 0; t < 2; ++t) {
    page.emplace_back([&] {
      while (!done) sent += ExchangeRaw("127.0.0.1", port_, request, 6000, false).connected;
    });
  }
  platform::SleepMs(500);
  constexpr int kTries = 10;
  int in = 0;
  for (int i = 0; i < kTries; ++i) {
    in += SignInFrom("127.0.0.1", port_, kReplyMs) == AUTH_RESULT_ACCEPTED;
    platform::SleepMs(200);
  }
  done = true;
  for (auto& t : page) t.join();
  std::printf("[ a page's requests ] 127.0.0.1 signed in %d of %d beside %d of them\n", in, kTries, sent.load());
  EXPECT_GT(sent.load(), 20);
  EXPECT_GE(in, kTries - 1);
}

// Six hundred connections from ever-new addresses of a /9, each with a wrong
// password sent at once, waiting for their turn to be compared: more than
// may wait, so some are given up. A viewer outside that block whose request
// comes a moment after its connection (a slow link, a busy client) was the
// one given up every time, as the only connection whose request had not
// arrived. (A quarter of a second: a busy server accepts late, and a request
// that has come by then is whole.)
TEST_F(ControlPortTest, AViewerWhoseRequestComesAMomentLateIsNotPushedOutByAFlood) {
  AttackerLan lan;
  if (!lan.ok()) GTEST_SKIP() << "needs root for network namespaces";
  GuessFlood flood({"--netns", lan.host().namespace_name(), "--to", lan.server(), "--port", std::to_string(port_),
                    "--from", AttackerLan::kRange, "--held", "600", "--threads", "4"});
  ASSERT_TRUE(flood.started());
  platform::SleepMs(2000);  // more wait than may
  constexpr int kTries = 10;
  int in = 0;
  for (int i = 0; i < kTries; ++i) {
    in += lan.ViewerSignIn(port_, kReplyMs, {}, 250) == AUTH_RESULT_ACCEPTED;
    platform::SleepMs(200);
  }
  const auto counts = flood.Stop();
  ASSERT_TRUE(counts);
  std::printf("[ request 250 ms late ] signed in %d of %d (flood: %d connections, %d answers)\n", in, kTries,
              counts->connections, counts->answers);
  EXPECT_GT(counts->connections, 600) << "some were given up and made again";
  EXPECT_GE(in, kTries - 1);
}

// Another local user listening first on Port+1 and Port+2 (all interfaces)
// makes deskhost's own listen there fail. The viewer used to be told it was
// accepted, and its session connections, the links its input travels on,
// went to that user. It is told the server is busy, and the log says why.
TEST_F(ControlPortTest, AnotherUserListeningFirstOnTheSessionPortsGetsNoneOfTheViewersConnections) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  {
    LinkSquatter squatter("listen-all", 3000, {port_ + 1, port_ + 2});
    ASSERT_EQ(squatter.Line(), "listening\n");
    Viewer viewer("127.0.0.1", port_);
    auto reply = viewer.Authenticate(MakeAuthRequest(kPassword, 800, 600));
    ASSERT_TRUE(reply) << viewer.error();
    EXPECT_EQ(reply->result, AUTH_RESULT_BUSY);
    // What a viewer told it was accepted does next.
    if (reply->result == AUTH_RESULT_ACCEPTED) viewer.OpenSessionLinks(2000);
    viewer.CloseAll();
    EXPECT_EQ(squatter.Line(), "connections 0 bytes 0\n") << "the other user got none of them";
  }
  EXPECT_TRUE(WaitForText(
      host_->log_path(),
      "session ports " + std::to_string(port_ + 1) + " and " + std::to_string(port_ + 2) + " cannot be listened on",
      3000));
  // Free again: the next viewer gets in.
  ASSERT_TRUE(WaitIdle());
  Viewer viewer("127.0.0.1", port_);
  auto reply = viewer.Authenticate(MakeAuthRequest(kPassword, 800, 600));
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer.error();
  EndSession(viewer);
}

}  // namespace
}  // namespace cv::test

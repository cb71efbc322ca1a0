// The pipe client against a fake pipe server in this process: which records
// it takes when, what the pipe's end does, and STATUS records byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "common/wire_netbridge.h"
#include "netbridge/bridge/pipe_client.h"
#include "netbridge/bridge/proxy.h"
#include "platform/clock.h"
#include "platform/message_pipe.h"
#include "tests/support/test_env.h"

namespace cv::netbridge {
namespace {

// Counts each call. CloseLinks always reports success.
struct FakeSession : SessionControl {
  std::atomic<int> closed{0};
  std::atomic<int> stopped{0};
  bool CloseLinks() override {
    ++closed;
    return true;
  }
  void StopSession() override { ++stopped; }
};

// Encodes a START record. The first test reads back EndpointsFor(6783) as ports 6783, 6784, 6784
// and 6785, with the last at address 0x7F000001.
std::vector<uint8_t> StartBytes(const std::string& account, const std::string& password, const std::string& host,
                                int port) {
  PipeStartRecord r;
  r.account = account;
  r.password = password;
  r.host_name = host;
  r.endpoints = PipeStartRecord::EndpointsFor(port);
  const auto b = r.Encode();
  return std::vector<uint8_t>(b.begin(), b.end());
}

// The raw bytes of a STOP record, sent as a single message.
const std::vector<uint8_t> kStop = {0, 0, 0, 0, 1, 0, 0, 0};

// deskhost's side of the pipe, and a pipe client with its thread.
class PipeClientTest : public ::testing::Test {
 protected:
  // The server listens before the reader thread starts, so the client's connect can find it. The
  // session is set first because records dispatched on that thread act on it.
  void SetUp() override {
    auto listening = platform::MessagePipeServer::Listen(kNetbridgePipeName);
    ASSERT_TRUE(listening) << listening.error();
    server_ = std::move(*listening);
    client_.SetSession(&session_);
    reader_ = std::thread(&PipeClient::PipeReaderThread, &client_);
    auto accepted = server_.Accept(5000);
    ASSERT_TRUE(accepted);
    deskhost_ = std::move(*accepted);
  }
  // Tests that already joined the reader are skipped through joinable().
  void TearDown() override {
    client_.Shutdown();
    if (reader_.joinable()) reader_.join();
  }
  // Each call is one pipe message, so a record's bytes are never split or merged.
  void Send(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(deskhost_.Send(bytes.data(), bytes.size()).ok()); }
  // Waits until the client has acted on `n` records in all.
  bool WaitDispatched(size_t n) {
    // Polls every 2 ms for up to 5 s. n is cumulative and counts ignored records too.
    const uint64_t deadline = platform::MonotonicMs() + 5000;
    while (client_.records_dispatched() < n) {
      if (platform::MonotonicMs() >= deadline) return false;
      platform::SleepMs(2);
    }
    return true;
  }

  cv::test::TempEnv env_;
  platform::MessagePipeServer server_;
  platform::MessagePipe deskhost_;
  FakeSession session_;
  PipeClient client_;
  std::thread reader_;
};

TEST_F(PipeClientTest, StartIsTakenWhileNotLoggedIn) {
  Send(StartBytes("me@example.com", "pw", "pc-name", 6783));
  client_.WaitStart();
  // The login fields come back exactly as encoded.
  const LoginRecord login = client_.login();
  EXPECT_EQ(login.account, "me@example.com");
  EXPECT_EQ(login.password, "pw");
  EXPECT_EQ(login.host_name, "pc-name");
  const auto e = client_.endpoints();
  EXPECT_EQ(e[0].port, 6783);
  EXPECT_EQ(e[1].port, 6784);
  EXPECT_EQ(e[2].port, 6784);
  EXPECT_EQ(e[3].port, 6785);
  EXPECT_EQ(e[3].address, 0x7F000001u);
  // A further START before the login completes copies the fields again.
  Send(StartBytes("other@example.com", "pw2", "pc", 7000));
  // A second START, still before login, replaces the stored fields.
  client_.WaitStart();
  EXPECT_EQ(client_.login().account, "other@example.com");
}

// Each case sets the flag, sends one record and waits for it to be dispatched, so outcomes never
// mix between cases.
TEST_F(PipeClientTest, RecordsAreGatedByTheLoggedInFlag) {
  struct Case {
    const char* name;
    bool logged_in;
    std::vector<uint8_t> record;
    bool start_taken;
    int stops;  // CloseLinks + StopSession pairs
  };
  // Padded to 400 bytes with 0xEE, beyond the 328 the case name gives.
  auto longer = StartBytes("long@example.com", "pw", "pc", 6783);
  longer.resize(400, 0xEE);
  auto unterminated_account = StartBytes("a@example.com", "pw", "pc", 6783);
  // Each memset fills a field region with non-zero bytes from its offset, leaving that string
  // without a terminator.
  std::memset(unterminated_account.data() + 12, 'a', 64);
  auto unterminated_password = StartBytes("a@example.com", "pw", "pc", 6783);
  std::memset(unterminated_password.data() + 76, 'p', 60);
  auto unterminated_host = StartBytes("a@example.com", "pw", "pc", 6783);
  std::memset(unterminated_host.data() + 136, 'h', 128);
  auto shorter = StartBytes("a@example.com", "pw", "pc", 6783);
  // One byte short of the 328 the case names give.
  shorter.resize(327);
  std::vector<uint8_t> unknown = {0, 0, 1, 0, 9, 0, 0, 0};
  const Case cases[] = {
      {"START while logged in is ignored", true, StartBytes("x@example.com", "pw", "pc", 6783), false, 0},
      {"STOP before the login is ignored", false, kStop, false, 0},
      {"STOP while logged in closes and stops", true, kStop, false, 1},
      {"a START longer than 328 bytes is read", false, longer, true, 0},
      {"a START shorter than 328 bytes is ignored", false, shorter, false, 0},
      {"an unterminated account is ignored", false, unterminated_account, false, 0},
      {"an unterminated password is ignored", false, unterminated_password, false, 0},
      {"an unterminated host name is ignored", false, unterminated_host, false, 0},
      {"other types are ignored", true, unknown, false, 0},
      {"a record too short for a type is ignored", true, {1, 2, 3}, false, 0},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops are measured as a change across this one case.
    const int stops_before = session_.stopped;
    client_.SetLoggedIn(c.logged_in);
    Send(c.record);
    // Waiting on the dispatch count means the client has finished with even an ignored record
    // before the counters are read.
    ASSERT_TRUE(WaitDispatched(++sent));
    if (c.start_taken) {
      client_.WaitStart();
      EXPECT_EQ(client_.login().account, "long@example.com");
    }
    EXPECT_EQ(session_.stopped - stops_before, c.stops);
    // closed and stopped must always move together.
    EXPECT_EQ(session_.closed.load(), session_.stopped.load());
    if (c.stops) {
      // A STOP also clears the logged-in flag.
      EXPECT_FALSE(client_.logged_in());
    }
  }
  // No START was taken but the long one.
  EXPECT_EQ(client_.login().account, "long@example.com");
}

// While logged in, the pipe's end makes the reader exit after exactly one CloseLinks and one
// StopSession.
TEST_F(PipeClientTest, ThePipesEndWhileLoggedInClosesTheLinksAndStops) {
  client_.SetLoggedIn(true);
  deskhost_.Close();
  reader_.join();
  EXPECT_EQ(session_.closed, 1);
  EXPECT_EQ(session_.stopped, 1);
}

TEST_F(PipeClientTest, ThePipesEndBeforeTheLoginReleasesMain) {
  deskhost_.Close();
  // Before login, the pipe's end still wakes WaitStart, but with an empty login and no stop.
  client_.WaitStart();  // returns: main finds no account
  reader_.join();
  EXPECT_EQ(session_.stopped, 0);
  EXPECT_TRUE(client_.login().account.empty());
}

TEST_F(PipeClientTest, AMessageLongerThanTheBufferEndsTheRead) {
  // A 5000-byte message ends the reader. The test only requires that WaitStart returns and the
  // thread can be joined.
  std::vector<uint8_t> huge(5000, 0);
  Send(huge);
  client_.WaitStart();
  reader_.join();
}

// STATUS records as the session events produce them, byte for byte.
TEST_F(PipeClientTest, SessionEventsBecomeStatusRecordsByteForByte) {
  // As in a run: STATUS records follow a START.
  Send(StartBytes("me@example.com", "pw", "pc", 6783));
  client_.WaitStart();
  // The proxy writes its STATUS records through client_.
  Proxy proxy(&client_, nullptr);
  // Each expected record is 140 bytes: the fixed 8-byte head, byte 8 set to 1, status and value
  // little-endian at offsets 12 and 16, text from offset 20, and zeros after. For example, status
  // -1 puts ff ff ff ff at bytes 12 to 15.
  auto expected = [](int32_t status, int32_t value, const std::string& text) {
    std::vector<uint8_t> b(140, 0);
    const uint8_t head[8] = {0x84, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00};
    std::memcpy(b.data(), head, 8);
    b[8] = 1;
    for (int i = 0; i < 4; ++i) {
      b[12 + i] = static_cast<uint8_t>(static_cast<uint32_t>(status) >> (8 * i));
      b[16 + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    }
    std::memcpy(b.data() + 20, text.data(), text.size());
    return b;
  };
  const std::string unauthorized = "User is not authorized (Check your username and password)";
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::vector<uint8_t> bytes;
    bool logged_in_after;
  } cases[] = {
      {"connecting", [&] { proxy.OnSessionEvent(kEventConnecting, 0, nullptr, 0); }, expected(0, 0, ""), false},
      {"logging in", [&] { proxy.OnSessionEvent(kEventLoggingIn, 0, nullptr, 0); }, expected(1, 0, ""), false},
      {"logged in", [&] { proxy.OnSessionEvent(kEventLoggedIn, 0, nullptr, 0); }, expected(2, 0, ""), true},
      {"logged out", [&] { proxy.OnSessionEvent(kEventLoggedOut, 4, unauthorized.c_str(), unauthorized.size()); },
       expected(-1, 4, unauthorized), false},
      {"network broken", [&] { proxy.OnNetworkBroken(104); }, expected(-1, 14, "The network has been broken down!"),
       false},
  };
  // Each event must produce exactly one message within 5 s. Of these cases, only the logged-in
  // event leaves the flag set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.raise();
    uint8_t buf[4096];
    auto n = deskhost_.Receive(buf, sizeof buf, 5000);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + *n), c.bytes);
    EXPECT_EQ(client_.logged_in(), c.logged_in_after);
  }
  // Events that write nothing.
  proxy.OnSessionEvent(kEventInProgress, 0, nullptr, 0);
  // Neither event writes a message, so a 200 ms receive comes back empty.
  proxy.OnSessionEvent(kEventPeerLeft, 0, nullptr, 0);
  uint8_t buf[256];
  auto n = deskhost_.Receive(buf, sizeof buf, 200);
  EXPECT_FALSE(n);
}

// With no pipe server, the reader must fail, release WaitStart and exit within 1 s.
TEST(PipeClientAloneTest, NoPipeFailsAtOnceAndReleasesMain) {
  cv::test::TempEnv env;
  PipeClient client;
  const uint64_t t0 = platform::MonotonicMs();
  std::thread reader(&PipeClient::PipeReaderThread, &client);
  client.WaitStart();
  reader.join();
  EXPECT_LT(platform::MonotonicMs() - t0, 1000u);
}

}  // namespace
}  // namespace cv::netbridge

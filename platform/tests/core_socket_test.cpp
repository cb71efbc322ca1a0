/*
 * Exercises the Socket wrapper over loopback TCP. A TcpPair fixture builds a listener, a connected
 * client and the accepted server side, and each test drives them through a bulk transfer, receive
 * time-outs, refused connections, Shutdown waking blocked calls, a vanished peer and readiness
 * polling. Errors are checked both as errno values and after ToWsaError maps them to Winsock
 * numbers.
 */
#include <signal.h>

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/test_ports.h"

namespace cv::platform {
namespace {

// A connected pair on loopback: listener on a free port, one client, one
// accepted server side.
struct TcpPair {
  Socket listener, client, server;
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void and
  // a constructor is not one.
  TcpPair() {
    auto l = Socket::Listen("127.0.0.1", 0);
    EXPECT_TRUE(l.ok()) << l.error();
    listener = std::move(*l);
    auto c = Socket::Connect("localhost", listener.LocalPort(), 2000);
    EXPECT_TRUE(c.ok()) << c.error();
    client = std::move(*c);
    sockaddr_in peer{};
    auto s = listener.Accept(&peer);
    EXPECT_TRUE(s.ok()) << s.error();
    server = std::move(*s);
    // Both ports are in network byte order; equality shows Accept filled in the address of this
    // very connection.
    EXPECT_EQ(peer.sin_port, client.LocalAddress()->sin_port);
  }
};

TEST(SocketTest, LargeTransferArrivesWholeBothWays) {
  TcpPair p;
  // 1 << 20 = 1048576 bytes holding i*131+7 cut to a byte, so a lost or reordered chunk shows in
  // the comparison; i=2 gives 269, stored as 13.
  std::vector<uint8_t> out(1 << 20), in(out.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 131 + 7);
  // Sending runs on its own thread because a megabyte may exceed what loopback buffers hold while
  // nobody reads, so sending and receiving on one thread could block.
  std::thread sender([&] { EXPECT_TRUE(p.client.SendAll(out.data(), out.size()).ok()); });
  ASSERT_TRUE(p.server.RecvAll(in.data(), in.size()).ok());
  sender.join();
  EXPECT_EQ(in, out);
  EXPECT_TRUE(p.server.SendAll("ok", 2).ok());
  char reply[2];
  ASSERT_TRUE(p.client.RecvAll(reply, 2).ok());
  EXPECT_EQ(std::memcmp(reply, "ok", 2), 0);
}

TEST(SocketTest, ReceiveTimeoutReadsAsWsaTimedOut) {
  TcpPair p;
  // Nothing is ever sent, so the 100 ms limit must expire; the 90 ms floor leaves slack for clock
  // granularity.
  ASSERT_TRUE(p.server.SetRecvTimeout(100).ok());
  char b;
  uint64_t start = MonotonicMs();
  auto r = p.server.RecvSome(&b, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ETIMEDOUT);
  EXPECT_EQ(ToWsaError(r.error()), kWsaTimedOut);
  EXPECT_EQ(ToWsaError(r.error()), 10060);
  EXPECT_GE(MonotonicMs() - start, 90u);
  // RecvAll reports the same time-out through a Status, whose error is a field rather than a
  // method.
  EXPECT_EQ(p.server.RecvAll(&b, 1).error, ETIMEDOUT);
}

TEST(SocketTest, ErrnoMapsToWinsockNumbers) {
  // EAGAIN maps to the time-out number as ETIMEDOUT does, and EPIPE joins ECONNRESET; codes
  // without a mapping, such as EINVAL and 0, pass through unchanged.
  const struct {
    int err, wsa;
  } kCases[] = {{ETIMEDOUT, 10060}, {EAGAIN, 10060}, {ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {EPIPE, 10054},
                {EINVAL, EINVAL},   {0, 0}};
  for (const auto& c : kCases) EXPECT_EQ(ToWsaError(c.err), c.wsa) << c.err;
}

TEST(SocketTest, ConnectToClosedPortIsRefused) {
  // ReservePort gives a port nothing listens on; both time-out values must come back refused.
  uint16_t port = cv::test::ReservePort();
  for (int timeout : {-1, 2000}) {
    auto c = Socket::Connect("127.0.0.1", port, timeout);
    ASSERT_FALSE(c.ok()) << timeout;
    EXPECT_EQ(ToWsaError(c.error()), kWsaConnRefused) << timeout;
  }
  // An unresolvable host and an octet over 255 both fail as EINVAL.
  EXPECT_EQ(Socket::Connect("no.such.host", port).error(), EINVAL);
  EXPECT_EQ(Socket::Listen("300.1.1.1", 0).error(), EINVAL);
}

TEST(SocketTest, ShutdownWakesBlockedAcceptAndRecv) {
  auto l = Socket::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l.ok());
  // Seeded with EIO so that a thread which never assigned cannot pass for the ECANCELED expected.
  Result<Socket> accepted = Result<Socket>::Error(EIO);
  std::thread acceptor([&] { accepted = l->Accept(); });
  // The 50 ms pause lets the thread block inside Accept before Shutdown, so the test covers waking
  // a call already waiting.
  SleepMs(50);
  l->Shutdown();
  acceptor.join();
  ASSERT_FALSE(accepted.ok());
  EXPECT_EQ(accepted.error(), ECANCELED);

  TcpPair p;
  Result<size_t> got = Result<size_t>::Error(EIO);
  std::thread reader([&] {
    char b;
    got = p.server.RecvSome(&b, 1);
  });
  SleepMs(50);
  p.server.Shutdown();
  reader.join();
  ASSERT_TRUE(got.ok()) << got.error();
  // On a connected socket Shutdown ends the read as an end of stream, zero bytes, not as an error.
  EXPECT_EQ(*got, 0u);
}

TEST(SocketTest, PeerGoneGivesErrorsNotSignals) {
  // With SIGPIPE at its default action, a send to a closed peer would kill us
  // without MSG_NOSIGNAL.
  struct sigaction dfl {
  }, old{};
  // The old action is saved and put back after the block, so later tests keep the SIGPIPE handling
  // they had.
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  {
    TcpPair p;
    char buf[4];
    EXPECT_TRUE(p.client.SendAll("ab", 2).ok());
    p.client.Close();
    EXPECT_EQ(p.server.RecvAll(buf, 4).error, ECONNRESET);  // closed after 2 of 4 bytes
    Status s;
    std::vector<char> chunk(65536);
    // Sends up to 100 chunks of 64 KiB until one fails, since a send just after the peer closed
    // may still be taken locally and only a later one meets the reset.
    for (int i = 0; i < 100 && s.ok(); ++i) s = p.server.SendAll(chunk.data(), chunk.size());
    EXPECT_EQ(ToWsaError(s.error), kWsaConnReset) << s.error;
  }
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(SocketTest, WaitReadableReportsPendingConnection) {
  auto l = Socket::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l.ok());
  // With no pending connection a 20 ms wait succeeds holding false: a time-out is not an error.
  auto idle = l->WaitReadable(20);
  ASSERT_TRUE(idle.ok());
  EXPECT_FALSE(*idle);
  auto c = Socket::Connect("127.0.0.1", l->LocalPort());
  ASSERT_TRUE(c.ok());
  // A connection waiting in the backlog makes the listener readable, and Accept then takes it.
  auto ready = l->WaitReadable(2000);
  ASSERT_TRUE(ready.ok());
  EXPECT_TRUE(*ready);
  EXPECT_TRUE(l->Accept().ok());
}

}  // namespace
}  // namespace cv::platform

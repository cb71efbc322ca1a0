/*
 * Tests a named local pipe that carries whole records: a server listens under a name in the
 * runtime directory, clients connect, and each accepted connection sends and receives records. The
 * fixture builds one connected client and peer per test. The tests check record boundaries and the
 * size limit, the error codes of bad calls, timeouts and end of stream, Shutdown waking blocked
 * calls, and when the socket file is made, replaced, removed or refused.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/message_pipe.h"
#include "tests/support/test_env.h"

namespace cv::platform {
namespace {

constexpr char kPipe[] = "ORLOLogPipe";

class MessagePipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = MessagePipeServer::Listen(kPipe);
    ASSERT_TRUE(s.ok()) << s.error();
    server_ = std::move(*s);
    auto c = MessagePipe::Connect(kPipe);
    ASSERT_TRUE(c.ok()) << c.error();
    client_ = std::move(*c);
    auto a = server_.Accept(2000);
    ASSERT_TRUE(a.ok()) << a.error();
    peer_ = std::move(*a);
  }

  // Declared first, so it is built before SetUp listens and torn down after the pipes, giving each
  // test its own runtime directory.
  test::TempEnv env_;
  MessagePipeServer server_;
  MessagePipe client_, peer_;
};

// Bytes cycle through 97 values from the seed, so records with different seeds differ: Record(3,
// 'a') is "abc", and byte 97 repeats the seed.
std::vector<char> Record(size_t n, char seed) {
  std::vector<char> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = static_cast<char>(seed + i % 97);
  return r;
}

TEST_F(MessagePipeTest, SocketLivesInTheRuntimeDir) {
  EXPECT_EQ(server_.path(), env_.runtime_dir() + "/corvantel-vuruze/ORLOLogPipe");
  struct stat st {};
  ASSERT_EQ(lstat(server_.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST_F(MessagePipeTest, RecordsArriveWholeAndAnOversizedOneIsDroppedAlone) {
  // 4096 is the receive buffer; the sizes straddle it, and the 3-byte record after the oversized
  // one shows that only that one is lost.
  constexpr size_t kCap = 4096;
  const size_t kSizes[] = {1, 2, 1024, kCap - 1, kCap, kCap + 1, 3};
  for (size_t i = 0; i < std::size(kSizes); ++i)
    ASSERT_TRUE(client_.Send(Record(kSizes[i], char('a' + i)).data(), kSizes[i]).ok()) << kSizes[i];
  std::vector<char> buf(kCap);
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    SCOPED_TRACE(kSizes[i]);
    auto n = peer_.Receive(buf.data(), kCap, 1000);
    // A record larger than the buffer fails with EMSGSIZE and is consumed, since the next pass
    // expects the record that follows it.
    if (kSizes[i] > kCap) {
      ASSERT_FALSE(n.ok());
      EXPECT_EQ(n.error(), EMSGSIZE);
      continue;
    }
    ASSERT_TRUE(n.ok()) << n.error();
    ASSERT_EQ(*n, kSizes[i]);
    EXPECT_EQ(std::vector<char>(buf.begin(), buf.begin() + *n), Record(kSizes[i], char('a' + i)));
  }
}

TEST_F(MessagePipeTest, EmptyAndHugeSendsFailAndThePipeGoesOn) {
  // Send returns a status with an error field, unlike Receive's result; an empty record is refused
  // with EINVAL.
  EXPECT_EQ(client_.Send("", 0).error, EINVAL);
  // 8 << 20 bytes is refused with EMSGSIZE, and neither failure stops the send that follows.
  std::vector<char> huge(8 << 20);
  EXPECT_EQ(client_.Send(huge.data(), huge.size()).error, EMSGSIZE);
  ASSERT_TRUE(client_.Send("next", 4).ok());
  char buf[16];
  auto n = peer_.Receive(buf, sizeof buf, 1000);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(std::string(buf, *n), "next");
}

TEST_F(MessagePipeTest, ReceiveTimesOutThenSeesPeerClose) {
  char buf[8];
  auto n = peer_.Receive(buf, sizeof buf, 50);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), ETIMEDOUT);
  // Once the client has closed, Receive succeeds with 0 bytes, the end-of-stream mark.
  client_.Close();
  n = peer_.Receive(buf, sizeof buf, 1000);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 0u);
}

TEST_F(MessagePipeTest, SendToClosedPeerFailsWithoutSignal) {
  struct sigaction dfl {
  }, old{};
  // With SIGPIPE at its default, a send that raised it would kill the test process; the old action
  // is restored afterwards.
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  peer_.Close();
  Status s = client_.Send("x", 1);
  EXPECT_TRUE(s.error == EPIPE || s.error == ECONNRESET) << s.error;
  sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(MessagePipeTest, ShutdownWakesBlockedReceive) {
  Result<size_t> got = Result<size_t>::Error(EIO);
  std::thread reader([&] {
    char buf[8];
    got = peer_.Receive(buf, sizeof buf);
  });
  // Gives the reader time to block in Receive before Shutdown wakes it with a 0-byte result.
  SleepMs(50);
  peer_.Shutdown();
  reader.join();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, 0u);
}

TEST_F(MessagePipeTest, ServerShutdownWakesAcceptAndRefusesClients) {
  auto timed = server_.Accept(30);
  ASSERT_FALSE(timed.ok());
  EXPECT_EQ(timed.error(), ETIMEDOUT);
  Result<MessagePipe> accepted = Result<MessagePipe>::Error(EIO);
  std::thread acceptor([&] { accepted = server_.Accept(); });
  SleepMs(50);
  // After Shutdown a blocked or later Accept fails with ECANCELED, and new clients cannot connect.
  server_.Shutdown();
  acceptor.join();
  ASSERT_FALSE(accepted.ok());
  EXPECT_EQ(accepted.error(), ECANCELED);
  EXPECT_FALSE(MessagePipe::Connect(kPipe).ok());
  EXPECT_EQ(server_.Accept(0).error(), ECANCELED);
  // Connections made before keep working.
  ASSERT_TRUE(client_.Send("still", 5).ok());
  char buf[8];
  EXPECT_EQ(peer_.Receive(buf, sizeof buf, 1000).value(), 5u);
}

TEST_F(MessagePipeTest, LiveServerKeepsItsNameAndTheFileGoesWithIt) {
  auto second = MessagePipeServer::Listen(kPipe);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), EADDRINUSE);
  std::string path = server_.path();
  // Replacing the server destroys the live one, which removes its socket file, so Connect then
  // fails with ENOENT.
  server_ = MessagePipeServer();
  EXPECT_FALSE(std::filesystem::exists(path));
  auto c = MessagePipe::Connect(kPipe);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), ENOENT);
}

TEST(MessagePipeServerTest, StaleSocketIsReplacedButOtherFilesAreNot) {
  test::TempEnv env;
  auto path = PipePath(kPipe);
  ASSERT_TRUE(path.ok()) << path.error();
  {
    // A server that died: its socket file stays, nobody listens.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, path->c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    close(fd);
  }
  {
    // Listen takes the name over from the dead socket, and a client reaches the new server.
    auto s = MessagePipeServer::Listen(kPipe);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_TRUE(MessagePipe::Connect(kPipe).ok());
  }
  // A regular file at the path is not removed: Listen fails with EADDRINUSE and the file keeps its
  // text.
  std::ofstream(*path) << "not a socket";
  auto s = MessagePipeServer::Listen(kPipe);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), EADDRINUSE);
  std::ifstream in(*path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "not a socket");
}

TEST(MessagePipeServerTest, OldServerDoesNotRemoveItsSuccessorsFile) {
  test::TempEnv env;
  auto old_server = MessagePipeServer::Listen(kPipe);
  ASSERT_TRUE(old_server.ok());
  // Unlinking frees the name while the old server still runs, so the successor binds a new file at
  // the same path, which the old one's destruction must leave in place.
  unlink(old_server->path().c_str());
  auto successor = MessagePipeServer::Listen(kPipe);
  ASSERT_TRUE(successor.ok()) << successor.error();
  *old_server = MessagePipeServer();
  EXPECT_TRUE(MessagePipe::Connect(kPipe).ok());
}

TEST(MessagePipeServerTest, BadNamesAndAnUnsafeRuntimeDirAreRefused) {
  test::TempEnv env;
  for (const char* name : {"", ".", "..", "a/b", "../ORLOLogPipe"}) {
    EXPECT_EQ(MessagePipeServer::Listen(name).error(), EINVAL) << name;
    EXPECT_EQ(MessagePipe::Connect(name).error(), EINVAL) << name;
  }
  mkdir(env.Path("other").c_str(), 0700);
  // A symlink standing in for the product's runtime directory makes both Listen and Connect fail
  // with EPERM.
  ASSERT_EQ(symlink(env.Path("other").c_str(), (env.runtime_dir() + "/corvantel-vuruze").c_str()), 0);
  EXPECT_EQ(MessagePipeServer::Listen(kPipe).error(), EPERM);
  EXPECT_EQ(MessagePipe::Connect(kPipe).error(), EPERM);
  unlink((env.runtime_dir() + "/corvantel-vuruze").c_str());
  // A 200-character name gives a path too long for a Unix socket address.
  EXPECT_EQ(PipePath(std::string(200, 'p')).error(), ENAMETOOLONG);
}

}  // namespace
}  // namespace cv::platform

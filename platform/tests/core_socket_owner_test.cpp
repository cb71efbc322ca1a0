// Who holds the other end of a loopback connection: the user and the
// process, as deskhost and its companions check them.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/socket.h"
#include "platform/socket_owner.h"

namespace cv::platform {
namespace {

constexpr uid_t kNobody = 65534;

// Both ends of a loopback connection of this process.
void Connect(Socket& connecting, Socket& accepted) {
  auto listener = Socket::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  auto c = Socket::Connect("127.0.0.1", listener->LocalPort(), 2000);
  ASSERT_TRUE(c);
  auto a = listener->Accept();
  ASSERT_TRUE(a);
  connecting = std::move(*c);
  accepted = std::move(*a);
}

TEST(SocketOwnerTest, BothEndsOfAConnectionInThisProcessAreOurs) {
  auto listener = Socket::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  auto client = Socket::Connect("127.0.0.1", listener->LocalPort(), 2000);
  ASSERT_TRUE(client);

  // Not accepted yet: the listener serves it.
  auto serving = ServingPeerOwner(*client);
  ASSERT_TRUE(serving) << serving.error();
  EXPECT_EQ(serving->uid, ::getuid());
  EXPECT_TRUE(ProcessHoldsSocket(::getpid(), serving->inode).value());

  auto accepted = listener->Accept();
  ASSERT_TRUE(accepted);
  auto connecting = ConnectingPeerOwner(*accepted);
  ASSERT_TRUE(connecting) << connecting.error();
  EXPECT_EQ(connecting->uid, ::getuid());
  EXPECT_TRUE(ProcessHoldsSocket(::getpid(), connecting->inode).value());

  // The listener closed: the accepted socket serves it now.
  listener->Close();
  serving = ServingPeerOwner(*client);
  ASSERT_TRUE(serving) << serving.error();
  EXPECT_TRUE(ProcessHoldsSocket(::getpid(), serving->inode).value());
}

// A connection this process accepted, looked at after its other end did
// something. A socket closed first stays behind as a record of no user
// (uid 0, root's) and no inode until its time is up: not ours, even as root.
// One whose sending side is shut down is still held by its process: ours
// (else another user's half-closed connections pass for no one's).
TEST(SocketOwnerTest, OnlyAPeerThatAProcessHoldsIsOurs) {
  struct Case {
    const char* name;
    void (*peer)(Socket& connecting, Socket& accepted);
    bool live;
  } cases[] = {
      {"connected", nullptr, true},
      {"sending side shut down (FIN_WAIT2, held)", [](Socket& c, Socket&) { ::shutdown(c.fd(), SHUT_WR); }, true},
      {"closed (FIN_WAIT2, no inode)", [](Socket& c, Socket&) { c.Close(); }, false},
      {"closed, then closed here (TIME_WAIT)",
       [](Socket& c, Socket& a) {
         c.Close();
         a.Shutdown();
       },
       false},
      {"reset",
       [](Socket& c, Socket&) {
         const linger hard{1, 0};
         ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
         c.Close();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socket connecting, accepted;
    ASSERT_NO_FATAL_FAILURE(Connect(connecting, accepted));
    if (c.peer != nullptr) {
      c.peer(connecting, accepted);
      // What the peer did has arrived here.
      ASSERT_TRUE(accepted.WaitReadable(5000).value());
    }
    auto owner = ConnectingPeerOwner(accepted);
    int uid = -2;
    EXPECT_EQ(MadeByOwnUser(accepted, &uid), c.live);
    if (c.live) {
      ASSERT_TRUE(owner) << owner.error();
      EXPECT_EQ(owner->uid, ::getuid());
      EXPECT_EQ(uid, static_cast<int>(::getuid()));
      EXPECT_TRUE(ProcessHoldsSocket(::getpid(), owner->inode).value());
    } else {
      EXPECT_FALSE(owner) << "user " << owner->uid << " inode " << owner->inode;
      // Told from a lookup that failed: the connection has ended.
      if (!owner) {
        EXPECT_EQ(owner.error(), ENOENT) << std::strerror(owner.error());
      }
      EXPECT_EQ(uid, -1);
    }
  }
}

TEST(SocketOwnerTest, AnotherProcessDoesNotHoldOurSockets) {
  Socket client, accepted;
  ASSERT_NO_FATAL_FAILURE(Connect(client, accepted));
  auto owner = ConnectingPeerOwner(accepted);
  ASSERT_TRUE(owner);
  auto child = ChildProcess::Spawn("sleep", {"5"}, "/bin");
  ASSERT_TRUE(child);
  EXPECT_FALSE(ProcessHoldsSocket(child->pid(), owner->inode).value());
  child->Terminate(1000);
  EXPECT_EQ(ProcessHoldsSocket(999999999, owner->inode).error(), ENOENT);
}

TEST(SocketOwnerTest, AServerOfThisProcessIsConnectedTo) {
  auto listener = Socket::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  auto s = ConnectToOwnLoopbackServer(listener->LocalPort(), 2000);
  EXPECT_TRUE(s) << s.error();
}

// A listener of another user (nobody) on a loopback port: found as that
// user's, and not connected to.
TEST(SocketOwnerTest, AnotherUsersListenerIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only system calls between fork and _exit.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::_exit(1);
    }
    uint16_t port = ntohs(a.sin_port);
    if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(ready[0]);

  auto plain = Socket::Connect("127.0.0.1", port, 2000);
  ASSERT_TRUE(plain);
  auto owner = ServingPeerOwner(*plain);
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_EQ(owner->uid, kNobody);
  EXPECT_EQ(ConnectToOwnLoopbackServer(port, 2000).error(), EACCES);

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace cv::platform

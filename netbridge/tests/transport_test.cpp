// The libnice transport between two real agents in one process.
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netbridge/tests/p2p_test_support.h"

namespace {

bool PrivateNetwork();

// Before any thread exists: a namespace is taken by the whole process.
const bool private_network = PrivateNetwork();

using p2ptest::Collector;
using p2ptest::Pair;
using p2ptest::Threads;
using p2ptest::WaitUntil;

class TransportTest : public ::testing::Test {
 protected:
  Threads threads;
};

TEST_F(TransportTest, ChannelsBecomeWritableAndCarryPacketsBothWays) {
  Pair pair(&threads);
  pair.Open({"control", "rvideo"});
  ASSERT_TRUE(pair.WaitWritable());

  for (const auto& c : pair.a_link.sent()) {
    EXPECT_EQ(c.address, "127.0.0.1");
    EXPECT_EQ(c.protocol, "udp");
    EXPECT_EQ(c.type, "local");
    EXPECT_EQ(c.username.size(), 16u);
    EXPECT_EQ(c.password.size(), 16u);
    EXPECT_TRUE(c.name == "control" || c.name == "rvideo") << c.name;
  }

  Collector on_a, on_b;
  on_a.Watch(pair.a->GetChannel("rvideo"));
  on_b.Watch(pair.b->GetChannel("control"));
  EXPECT_EQ(pair.a->GetChannel("control")->SendPacket("hello", 5), 5);
  EXPECT_EQ(pair.b->GetChannel("rvideo")->SendPacket("back", 4), 4);
  ASSERT_TRUE(on_b.WaitCount(1));
  ASSERT_TRUE(on_a.WaitCount(1));
  EXPECT_EQ(on_b.packets()[0], "hello");
  EXPECT_EQ(on_a.packets()[0], "back");
}

// The other side's checks arrive before its candidates (libnice learns a
// peer-reflexive candidate first); the channel must still become writable.
TEST_F(TransportTest, LateCandidatesOfOneSideStillConnect) {
  for (int delay : {300, 600}) {
    SCOPED_TRACE(delay);
    Pair pair(&threads, 0, delay);
    pair.Open({"control"});
    ASSERT_TRUE(pair.WaitWritable());
    Collector got;
    got.Watch(pair.a->GetChannel("control"));
    ASSERT_EQ(pair.b->GetChannel("control")->SendPacket("x", 1), 1);
    EXPECT_TRUE(got.WaitCount(1));
  }
}

TEST_F(TransportTest, CandidatesForAChannelNotYetMadeWaitForIt) {
  Pair pair(&threads);
  threads.OnSignaling([&] {
    pair.a->CreateChannel("rvideo");
    pair.a->ConnectChannels();
  });
  // A's candidates reach B, which has no channel yet.
  ASSERT_TRUE(WaitUntil([&] { return !pair.a_link.sent().empty(); }, 15000));
  EXPECT_EQ(pair.b->GetChannel("rvideo"), nullptr);
  threads.OnSignaling([&] {
    pair.b->ConnectChannels();
    pair.b->CreateChannel("rvideo");
  });
  EXPECT_TRUE(pair.WaitWritable());
}

TEST_F(TransportTest, SendBeforeWritableWouldBlock) {
  Pair pair(&threads);
  cricket::TransportChannel* channel = nullptr;
  threads.OnSignaling([&] { channel = pair.a->CreateChannel("control"); });
  ASSERT_NE(channel, nullptr);
  EXPECT_FALSE(channel->writable());
  EXPECT_EQ(channel->SendPacket("abc", 3), -1);
  EXPECT_EQ(channel->GetError(), EWOULDBLOCK);
  EXPECT_EQ(channel->SetOption(1, 2), 0);
  // Asking twice gives the same channel.
  threads.OnSignaling([&] { EXPECT_EQ(pair.a->CreateChannel("control"), channel); });
  EXPECT_FALSE(pair.a->all_channels_writable());
}

// Sends from several threads at once go out whole; the send lock keeps them
// one at a time (the sanitizer run checks the rest).
TEST_F(TransportTest, ConcurrentSendsArriveWhole) {
  Pair pair(&threads);
  pair.Open({"rtp"});
  ASSERT_TRUE(pair.WaitWritable());
  Collector got;
  got.Watch(pair.b->GetChannel("rtp"));
  cricket::TransportChannel* out = pair.a->GetChannel("rtp");
  constexpr int kThreads = 4, kEach = 100, kSize = 600;
  std::atomic<int> failures{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string packet(kSize, static_cast<char>('a' + t));
        std::snprintf(packet.data(), 8, "%u:%04u", static_cast<unsigned>(t) % 10u, static_cast<unsigned>(i) % 10000u);
        if (out->SendPacket(packet.data(), packet.size()) != kSize) ++failures;
        if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(failures.load(), 0);
  // Loopback UDP may still drop under load; every packet that arrives is whole.
  got.WaitCount(kThreads * kEach, 3000);
  const auto packets = got.packets();
  EXPECT_GT(packets.size(), size_t(kThreads * kEach / 2));
  std::set<std::string> seen;
  for (const std::string& p : packets) {
    ASSERT_EQ(p.size(), size_t(kSize));
    const char fill = p.back();
    EXPECT_EQ(p.find_first_not_of(fill, 8), std::string::npos);
    EXPECT_EQ(fill, 'a' + (p[0] - '0'));
    EXPECT_TRUE(seen.insert(p.substr(0, 7)).second) << "duplicate " << p.substr(0, 7);
  }
}

TEST_F(TransportTest, DestroyedChannelSaysSoAndIsGone) {
  Pair pair(&threads);
  pair.Open({"control", "rvideo"});
  ASSERT_TRUE(pair.WaitWritable());
  struct Watch : sigslot::has_slots {
    int destroyed = 0;
    void OnDestroyed(cricket::TransportChannel*) { ++destroyed; }
  } watch;
  pair.a->GetChannel("rvideo")->SignalDestroyed.connect(&watch, &Watch::OnDestroyed);
  threads.OnSignaling([&] { pair.a->DestroyChannel("rvideo"); });
  EXPECT_EQ(watch.destroyed, 1);
  EXPECT_EQ(pair.a->GetChannel("rvideo"), nullptr);
  EXPECT_TRUE(pair.a->all_channels_writable());  // "control" is left
}

// Candidates and writability posted while the transports go away reach
// nothing (the sanitizer builds catch a use after free).
TEST_F(TransportTest, CandidatesAfterTheTransportIsGoneAreDropped) {
  for (int round = 0; round < 5; ++round) {
    Pair pair(&threads, 0, round * 5);
    pair.Open({"control", "rvideo", "rtp", "rtcp"});
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 10));
    pair.Destroy();
  }
  // Candidates handed straight to a transport that is destroyed at once.
  threads.OnSignaling([&] {
    auto t = cricket::CreateP2PTransport(&threads.signaling, &threads.worker, &threads.allocator);
    cricket::Candidate c;
    c.name = "control";
    c.address = "127.0.0.1";
    c.port = 9;
    c.username = "abcdefghijklmnop";
    t->OnRemoteCandidates({c, c});
  });
  threads.OnSignaling([] {});
}

// --- sockets: bound to the configured address only, nothing multicast ---

std::set<std::string> OwnSocketInodes() {
  std::set<std::string> inodes;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return inodes;
  while (dirent* e = readdir(dir)) {
    char target[256] = {};
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0 && std::strncmp(target, "socket:[", 8) == 0) inodes.insert(std::string(target + 8, target + n - 1));
  }
  closedir(dir);
  return inodes;
}

// Local "address:port" (kernel hex) of this process's sockets in `table`.
std::vector<std::string> LocalAddresses(const char* table, const std::set<std::string>& inodes) {
  std::vector<std::string> out;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (inodes.count(inode)) out.push_back(local);
  }
  return out;
}

// The multicast counter is per network namespace: where allowed (root, as
// in CI), this test process takes a private one with only loopback up, so
// nothing else on the machine moves the counter.
bool PrivateNetwork() {
  static const bool ok = [] {
    if (unshare(CLONE_NEWNET) != 0) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    if (fd >= 0) close(fd);
    return up;
  }();
  return ok;
}

long OutMulticastPackets() {
  std::ifstream in("/proc/net/netstat");
  std::string names, values;
  while (std::getline(in, names) && std::getline(in, values)) {
    if (names.rfind("IpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "OutMcastPkts") return std::stol(value);
  }
  return -1;
}

TEST_F(TransportTest, SocketsOnlyOnTheConfiguredAddressAndNoMulticast) {
  const long multicast_before = OutMulticastPackets();
  Pair pair(&threads);
  pair.Open({"control", "rvideo", "rtp", "rtcp"});
  ASSERT_TRUE(pair.WaitWritable());
  const auto inodes = OwnSocketInodes();
  const auto udp = LocalAddresses("/proc/self/net/udp", inodes);
  const auto udp6 = LocalAddresses("/proc/self/net/udp6", inodes);
  const auto tcp = LocalAddresses("/proc/self/net/tcp", inodes);
  const auto tcp6 = LocalAddresses("/proc/self/net/tcp6", inodes);
  // Two transports of four channels: eight agent sockets, all on 127.0.0.1.
  EXPECT_GE(udp.size(), 8u);
  for (const std::string& local : udp) {
    EXPECT_EQ(local.substr(0, 9), "0100007F:") << local;
    EXPECT_NE(local.substr(9), "076C") << "an SSDP socket";
  }
  EXPECT_TRUE(udp6.empty());
  EXPECT_TRUE(tcp.empty());
  EXPECT_TRUE(tcp6.empty());
  pair.Destroy();
  if (private_network && multicast_before >= 0) {
    EXPECT_EQ(OutMulticastPackets(), multicast_before);
  }
}

}  // namespace

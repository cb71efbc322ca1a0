// Who gets a place when all five are held, as tables: the connections are
// socket pairs and times are passed in, so no test waits.
#include "deskhost/server/connection_table.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace cv::deskhost {

namespace {

uint64_t Peer(char name) { return PeerKey(0x0A000000u | static_cast<uint8_t>(name)); }

platform::Socket NewSocket() {
  return platform::Socket{platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))};
}

// A table with places taken in order.
class Places {
 public:
  // A place of peer `name`; false when none was free.
  bool Add(char name) {
    platform::Socket s = NewSocket();
    ConnectionSlot slot;
    const bool placed = table_.Take(s, Peer(name), slot);
    EXPECT_EQ(placed, slot.valid());
    EXPECT_EQ(placed, !s.valid()) << "the socket moves into the place, and only then";
    if (placed) slots_.push_back(std::move(slot));
    return placed;
  }

  ConnectionTable& table() { return table_; }
  ConnectionSlot& slot(size_t i) { return slots_[i]; }
  void GiveBack(size_t i) { slots_[i] = ConnectionSlot(); }

 private:
  ConnectionTable table_;
  std::vector<ConnectionSlot> slots_;
};

// Five places, never taken from a request that has one: the sixth waits
// until one is given back.
TEST(ConnectionTableTest, FivePlacesAndNoneTakenFromTheirRequests) {
  Places t;
  for (char p : std::string("abcde")) {
    EXPECT_TRUE(t.table().HasRoom());
    EXPECT_TRUE(t.Add(p)) << p;
  }
  EXPECT_FALSE(t.table().HasRoom());
  EXPECT_FALSE(t.Add('z'));
  EXPECT_TRUE(t.slot(0).valid()) << "the first keeps its place";
  t.GiveBack(2);
  EXPECT_TRUE(t.table().HasRoom());
  EXPECT_TRUE(t.Add('z'));
  EXPECT_FALSE(t.Add('y'));
}

// A peer's places count against it until it authenticates; each one given
// back is announced.
TEST(ConnectionTableTest, UnauthenticatedPlacesAreCountedAndReleasesAnnounced) {
  Places t;
  int released = 0;
  t.table().SetOnRelease([&] { ++released; });
  t.Add('a');
  t.Add('a');
  t.Add('b');
  EXPECT_EQ(t.table().Unauthenticated(Peer('a')), 2);
  t.slot(0).BeginSession();
  EXPECT_EQ(t.table().Unauthenticated(Peer('a')), 1);
  EXPECT_EQ(t.table().Unauthenticated(Peer('c')), 0);
  t.GiveBack(1);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(t.table().Unauthenticated(Peer('a')), 0);
  t.table().SetOnRelease(nullptr);
}

// Another local user's loopback connections are one peer, whatever their
// address; an address's key names no user.
TEST(ConnectionTableTest, PeerKeysOfLocalUsersAndAddresses) {
  EXPECT_EQ(PeerOtherUser(PeerKey(0x0100007F)), -1);
  EXPECT_EQ(PeerAddress(PeerKey(0x0100007F)), 0x0100007Fu);
  EXPECT_EQ(PeerOtherUser(LocalUserPeerKey(65534)), 65534);
  EXPECT_EQ(PeerOtherUser(LocalUserPeerKey(0)), 0);
  EXPECT_EQ(PeerOtherUser(LocalUserPeerKey(kUnknownLocalUser)), kUnknownLocalUser);
  EXPECT_NE(LocalUserPeerKey(0), PeerKey(0x0100007F));
  EXPECT_NE(PeerAddress(LocalUserPeerKey(65534)), 0u) << "counted against the per-peer bound";
}

}  // namespace
}  // namespace cv::deskhost

// Who gets a place when all five are held, as tables: the connections are
// socket pairs and times are passed in, so no test waits.
#include "deskhost/server/connection_table.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

namespace cv::deskhost {

namespace {

using Held = ConnectionTable::HeldAnswers;
using Stage = ConnectionSlot::Stage;

uint64_t Peer(char name) { return PeerKey(0x0A000000u | static_cast<uint8_t>(name)); }

platform::Socket NewSocket() {
  return platform::Socket{platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))};
}

// A table with places taken in order.
class Places {
 public:
  // A place of peer `name` in `stage`.
  void Add(char name, Stage stage = Stage::kAnswering) {
    platform::Socket s = NewSocket();
    ConnectionSlot slot;
    ASSERT_TRUE(table_.Take(s, Peer(name), now_, Held::kKeep, slot)) << name;
    ASSERT_TRUE(slot.SetStage(stage));
    slots_.push_back(std::move(slot));
  }

  struct Outcome {
    bool placed = false;
    std::optional<uint64_t> taken_from;
    int index = -1;  // the place given up, in the order added
  };
  // A newcomer of `name` at `at_ms`.
  Outcome Arrive(char name, Held held, uint64_t at_ms = 1000) {
    platform::Socket s = NewSocket();
    std::vector<bool> before;
    for (auto& slot : slots_) before.push_back(!slot.valid() || slot.evicted());
    ConnectionSlot slot;
    Outcome out;
    out.placed = table_.Take(s, Peer(name), at_ms, held, slot, &out.taken_from);
    EXPECT_EQ(out.placed, slot.valid());
    EXPECT_EQ(out.placed, !s.valid()) << "the socket moves into the place, and only then";
    for (size_t i = 0; i < before.size(); ++i) {
      if (!before[i] && slots_[i].valid() && slots_[i].evicted()) out.index = static_cast<int>(i);
    }
    // A taken place's thread has not ended yet: its slot stays.
    if (slot.valid()) slots_.push_back(std::move(slot));
    return out;
  }

  ConnectionTable& table() { return table_; }
  ConnectionSlot& slot(size_t i) { return slots_[i]; }
  ConnectionSlot& last() { return slots_.back(); }
  void GiveBack(size_t i) { slots_[i] = ConnectionSlot(); }

 private:
  ConnectionTable table_;
  std::vector<ConnectionSlot> slots_;
  uint64_t now_ = 1000;
};

TEST(ConnectionTableTest, APlaceIsTakenOnlyFromAHeldAnswerAndOnlyByWhomTheCallerNames) {
  constexpr Stage A = Stage::kAnswering, H = Stage::kHeldAnswer;
  const struct {
    const char* name;
    std::vector<Stage> places;  // of peers a, b, c, ...
    Held held;
    int taken;  // index of the place given up; -1 none; 5 a free place
  } cases[] = {
      {"a free place goes to anyone", {A, A, A, A}, Held::kKeep, 5},
      {"all being answered: none, whoever asks", {A, A, A, A, A}, Held::kTake, -1},
      {"held answers are kept from a peer that guessed", {H, H, H, H, H}, Held::kKeep, -1},
      {"this user's own connection takes the oldest held answer", {A, H, A, H, H}, Held::kTake, 1},
      {"a peer that guessed nothing takes one", {A, A, A, A, H}, Held::kTakeRarely, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Places t;
    char name = 'a';
    for (Stage stage : c.places) t.Add(name++, stage);
    const auto out = t.Arrive('z', c.held);
    EXPECT_EQ(out.placed, c.taken >= 0);
    EXPECT_EQ(out.index, c.taken < 5 ? c.taken : -1);
    EXPECT_EQ(out.taken_from.has_value(), c.taken >= 0 && c.taken < 5);
    if (out.taken_from) {
      EXPECT_EQ(*out.taken_from, Peer(static_cast<char>('a' + c.taken)));
    }
    if (c.taken >= 0 && c.taken < 5) {
      EXPECT_FALSE(t.slot(static_cast<size_t>(c.taken)).SetStage(Stage::kAnswering))
          << "its thread finds out and does not answer";
    }
  }
}

// Peers that have guessed nothing take one held answer a second, so that
// they add few guesses to the bound on all peers; this user's own
// connections are not counted.
TEST(ConnectionTableTest, PeersThatGuessedNothingTakeOneHeldAnswerASecond) {
  Places t;
  for (char p : std::string("abcde")) t.Add(p, Stage::kHeldAnswer);
  EXPECT_EQ(t.table().HeldAnswerDueMs(), 0u);
  const struct {
    uint64_t at_ms;
    Held held;
    bool takes;
  } steps[] = {
      {2000, Held::kTakeRarely, true}, {2999, Held::kTakeRarely, false}, {2500, Held::kTake, true},
      {3000, Held::kTakeRarely, true}, {3500, Held::kTakeRarely, false}, {4000, Held::kTakeRarely, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.at_ms));
    const auto out = t.Arrive('z', s.held, s.at_ms);
    EXPECT_EQ(out.placed, s.takes);
    // The newcomers' answers wait out the bound too.
    if (s.takes) {
      ASSERT_TRUE(t.last().SetStage(Stage::kHeldAnswer));
    }
  }
  EXPECT_EQ(t.table().HeldAnswerDueMs(), 5000u);
}

// Threads whose places were given away count until they end: past
// kMaxThreads no place is given, free or not.
TEST(ConnectionTableTest, ThreadsNotEndedYetBoundThePlaces) {
  Places t;
  for (char p : std::string("abcde")) t.Add(p, Stage::kHeldAnswer);
  int taken = 0;
  for (int i = 0; i < ConnectionTable::kMaxThreads; ++i) {
    if (!t.Arrive('z', Held::kTake).placed) break;
    ++taken;
    ASSERT_TRUE(t.last().SetStage(Stage::kHeldAnswer));
  }
  EXPECT_EQ(taken, ConnectionTable::kMaxThreads - ConnectionTable::kMaxConnections);
  EXPECT_FALSE(t.table().Room(1000)) << "no place for anyone";
  t.GiveBack(0);  // an evicted thread ends
  EXPECT_TRUE(t.Arrive('z', Held::kTake).placed);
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

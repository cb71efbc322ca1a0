// Which place a newcomer takes when all five are held, as tables: the
// connections are socket pairs and times are passed in, so no test waits.
#include "deskhost/server/connection_table.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

namespace cv::deskhost {
namespace {

using Held = ConnectionTable::HeldAnswers;
using Refusal = ConnectionTable::Refusal;
using Stage = ConnectionSlot::Stage;

uint64_t Peer(char name) { return PeerKey(0x0A000000u | static_cast<uint8_t>(name)); }

// A table with places taken in order, one millisecond apart; the far ends of
// their sockets stay here.
class Places {
 public:
  // A place of peer `name` in `stage`; `unread`: its request has arrived
  // and not been read.
  void Add(char name, Stage stage = Stage::kWaiting, bool unread = false) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    far_.emplace_back(platform::UniqueFd(sv[0]));
    platform::Socket s{platform::UniqueFd(sv[1])};
    ConnectionSlot slot;
    ASSERT_EQ(table_.Take(s, Peer(name), now_++, slot), Refusal::kNone) << name;
    ASSERT_TRUE(slot.SetStage(stage));
    if (unread) {
      ASSERT_TRUE(far_.back().SendAll("\x00\x01\x00\x00", 4));
    }
    slots_.push_back(std::move(slot));
  }

  struct Outcome {
    Refusal refusal;
    std::optional<ConnectionTable::Taken> taken;
    int index = -1;  // the place taken, in the order added
  };
  // A newcomer of `name` at `at_ms` (0: the next millisecond).
  Outcome Arrive(char name, Held held = Held::kKeep, uint64_t at_ms = 0) {
    platform::Socket s{platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))};
    std::vector<bool> before;
    for (auto& slot : slots_) before.push_back(slot.evicted());
    ConnectionSlot slot;
    Outcome out;
    out.refusal = table_.Take(s, Peer(name), at_ms ? at_ms : now_++, slot, &out.taken, held);
    for (size_t i = 0; i < before.size(); ++i) {
      if (!before[i] && slots_[i].evicted()) out.index = static_cast<int>(i);
    }
    // A taken place's thread has not ended yet: its slot stays.
    if (slot.valid()) slots_.push_back(std::move(slot));
    return out;
  }

  ConnectionSlot& slot(size_t i) { return slots_[i]; }
  ConnectionSlot& last() { return slots_.back(); }

 private:
  ConnectionTable table_;
  std::vector<platform::Socket> far_;
  std::vector<ConnectionSlot> slots_;
  uint64_t now_ = 1000;
};

struct Place {
  char peer;
  Stage stage = Stage::kWaiting;
  bool unread = false;
};

TEST(ConnectionTableTest, ANewcomerTakesAPlaceOnlyFromAPeerHoldingMoreAndNeverOneBeingAnswered) {
  constexpr Stage W = Stage::kWaiting, A = Stage::kAnswering, H = Stage::kHeldAnswer;
  const struct {
    const char* name;
    std::vector<Place> places;
    char newcomer;
    Held held;
    Refusal refusal;
    int taken;  // index of the place taken, -1 none
    bool held_answer = false;
  } cases[] = {
      {"five peers with one each: a sixth takes the oldest",
       {{'a'}, {'b'}, {'c'}, {'d'}, {'e'}},
       'f',
       Held::kKeep,
       Refusal::kNone,
       0},
      {"the peer holding the most gives first",
       {{'a'}, {'b'}, {'c'}, {'c'}, {'d'}},
       'f',
       Held::kKeep,
       Refusal::kNone,
       2},
      {"of two holding the most, the older place",
       {{'a'}, {'b'}, {'c'}, {'b'}, {'c'}},
       'f',
       Held::kKeep,
       Refusal::kNone,
       1},
      // Three addresses that want two places each: whoever holds one cannot
      // take from one holding two, or they would swap for ever.
      {"a peer with one place takes none from peers with two",
       {{'a'}, {'a'}, {'b'}, {'b'}, {'c'}},
       'c',
       Held::kKeep,
       Refusal::kFull,
       -1},
      {"a peer with two places takes none",
       {{'a'}, {'a'}, {'b'}, {'b'}, {'c'}},
       'a',
       Held::kKeep,
       Refusal::kAddressBusy,
       -1},
      {"a place being answered is kept", {{'a', A}, {'b'}, {'c'}, {'d'}, {'e'}}, 'f', Held::kKeep, Refusal::kNone, 1},
      {"a request that arrived and was not read yet is kept",
       {{'a', W, true}, {'b'}, {'c'}, {'d'}, {'e'}},
       'f',
       Held::kKeep,
       Refusal::kNone,
       1},
      {"all being answered: refused",
       {{'a', A}, {'b', A}, {'c', A}, {'d', A}, {'e', A}},
       'f',
       Held::kTake,
       Refusal::kFull,
       -1},
      {"held answers are kept from a peer that guessed",
       {{'a', H}, {'b', H}, {'c', H}, {'d', H}, {'e', H}},
       'f',
       Held::kKeep,
       Refusal::kFull,
       -1},
      {"this user's own connection takes a held answer",
       {{'a', H}, {'b', H}, {'c', H}, {'d', H}, {'e', H}},
       'f',
       Held::kTake,
       Refusal::kNone,
       0,
       true},
      {"a peer that guessed nothing takes a held answer",
       {{'a', H}, {'b', H}, {'c', H}, {'d', H}, {'e', H}},
       'f',
       Held::kTakeRarely,
       Refusal::kNone,
       0,
       true},
      {"a waiting place goes before a held answer",
       {{'a', H}, {'b', H}, {'c'}, {'d', H}, {'e', H}},
       'f',
       Held::kTake,
       Refusal::kNone,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Places t;
    for (const auto& p : c.places) t.Add(p.peer, p.stage, p.unread);
    const auto out = t.Arrive(c.newcomer, c.held);
    EXPECT_EQ(out.refusal, c.refusal);
    EXPECT_EQ(out.index, c.taken);
    EXPECT_EQ(out.taken.has_value(), c.taken >= 0);
    if (out.taken) {
      EXPECT_EQ(out.taken->peer, Peer(c.places[static_cast<size_t>(c.taken)].peer));
      EXPECT_EQ(out.taken->held_answer, c.held_answer);
    }
  }
}

// Addresses that have guessed nothing take one held answer a second, so
// that they add few guesses to the bound on all peers; a flood's addresses,
// refused again and again, take none, which leaves that one to a viewer,
// refused once or not.
TEST(ConnectionTableTest, PeersThatGuessedNothingAndDoNotFloodTakeOneHeldAnswerASecond) {
  Places t;
  for (char p : std::string("abcde")) t.Add(p, Stage::kHeldAnswer);
  const struct {
    char newcomer;
    uint64_t at_ms;
    Held held;
    bool takes;
  } steps[] = {
      {'f', 2000, Held::kTakeRarely, true},   {'g', 2100, Held::kTakeRarely, false},  // within the second
      {'g', 2200, Held::kTakeRarely, false},  {'g', 2300, Held::kTakeRarely, false},  // a third refusal: it floods
      {'h', 2300, Held::kTake, true},                                                 // this user's own are not counted
      {'i', 3000, Held::kTakeRarely, true},   {'g', 4000, Held::kTakeRarely, false},
      {'j', 4000, Held::kTakeRarely, true},   {'k', 4500, Held::kTakeRarely, false},
      {'k', 5000, Held::kTakeRarely, true},  // refused once, as a viewer trying again
      {'g', 62299, Held::kTakeRarely, false}, {'g', 62300, Held::kTakeRarely, true},  // a minute on
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(1, s.newcomer) + " at " + std::to_string(s.at_ms));
    // The newcomers' places wait out the bound too.
    const auto out = t.Arrive(s.newcomer, s.held, s.at_ms);
    EXPECT_EQ(out.refusal, s.takes ? Refusal::kNone : Refusal::kFull);
    if (s.takes) {
      ASSERT_TRUE(t.last().SetStage(Stage::kHeldAnswer));
    }
  }
}

// A peer refused again and again takes no place that has waited less than
// two seconds for its request; others do.
TEST(ConnectionTableTest, AFloodingPeerTakesNoYoungPlace) {
  Places t;
  for (char p : std::string("abcde")) t.Add(p, Stage::kAnswering);  // from 1000 ms on
  for (uint64_t at : {1100, 1200, 1300}) EXPECT_EQ(t.Arrive('z', Held::kKeep, at).refusal, Refusal::kFull);
  ASSERT_TRUE(t.slot(0).SetStage(Stage::kWaiting));
  EXPECT_EQ(t.Arrive('z', Held::kKeep, 2999).refusal, Refusal::kFull);
  EXPECT_EQ(t.Arrive('z', Held::kKeep, 3000).index, 0);
  // A young place goes to a peer that does not flood.
  ASSERT_TRUE(t.last().SetStage(Stage::kWaiting));
  EXPECT_EQ(t.Arrive('z', Held::kKeep, 3100).refusal, Refusal::kFull);
  EXPECT_EQ(t.Arrive('y', Held::kKeep, 3100).index, 5);
}

// Its thread, which has just read the request, finds out and does not
// answer.
TEST(ConnectionTableTest, APlaceTakenCannotTurnToAnswering) {
  Places t;
  for (char p : std::string("abcde")) t.Add(p);
  ASSERT_EQ(t.Arrive('f').index, 0);
  EXPECT_TRUE(t.slot(0).evicted());
  EXPECT_FALSE(t.slot(0).SetStage(Stage::kAnswering));
  EXPECT_TRUE(t.slot(1).SetStage(Stage::kAnswering));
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

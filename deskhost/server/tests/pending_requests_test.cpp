// The requests read before they have a place: the framing as it arrives in
// pieces, and which waiting request is served next or given up, as tables
// of addresses.
#include "deskhost/server/pending_requests.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "deskhost/server/connection_table.h"

namespace cv::deskhost {
namespace {

using State = RequestReader::State;

uint64_t Key(const std::string& dotted) {
  in_addr a{};
  EXPECT_EQ(::inet_pton(AF_INET, dotted.c_str(), &a), 1) << dotted;
  return FairKey(PeerKey(a.s_addr));
}

TEST(PendingRequestsTest, FairKeysOrderAddressesByTheirBitsAndOtherUsersAfterThem) {
  EXPECT_LT(Key("10.0.0.2"), Key("10.128.0.1"));
  EXPECT_LT(Key("10.255.255.255"), Key("11.0.0.0"));
  EXPECT_EQ(Key("10.1.2.3") >> 8, Key("10.1.2.200") >> 8) << "one /24 shares its top bits";
  EXPECT_GT(FairKey(LocalUserPeerKey(0)), Key("255.255.255.255"));
}

TEST(PendingRequestsTest, TheHalfServedLessLatelyGoesNext) {
  const struct {
    const char* name;
    std::vector<std::string> waiting;             // in the order they came
    std::vector<std::string> served;              // a second apart, the last at 100 s
    std::string next;
  } cases[] = {
      {"alone", {"10.0.0.2"}, {}, "10.0.0.2"},
      {"never served: the one that came first", {"10.128.0.7", "10.0.0.2"}, {}, "10.128.0.7"},
      {"a flood's block was served: the address outside it goes next",
       {"10.128.0.7", "10.130.4.1", "10.200.9.9", "10.0.0.2", "10.131.0.1"},
       {"10.128.3.3", "10.140.1.1"},
       "10.0.0.2"},
      {"outside the block, though it was served before the block's last",
       {"10.128.0.7", "10.0.0.2", "10.200.9.9"},
       {"10.0.0.2", "10.150.0.1"},
       "10.0.0.2"},
      {"the viewer served last: the block's turn",
       {"10.128.0.7", "10.0.0.2"},
       {"10.150.0.1", "10.0.0.2"},
       "10.128.0.7"},
      {"within the block, its half served less lately",
       {"10.128.0.7", "10.200.0.1"},
       {"10.128.0.9"},
       "10.200.0.1"},
      {"one address's requests in the order they came", {"10.0.0.5", "10.0.0.5"}, {}, "10.0.0.5"},
      {"another local user shares with the network, half and half",
       {"10.0.0.2", "local"},
       {"local", "10.0.0.9"},
       "local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = [](const std::string& a) { return a == "local" ? FairKey(LocalUserPeerKey(65534)) : Key(a); };
    std::vector<WaitingRequest> waiting;
    for (size_t i = 0; i < c.waiting.size(); ++i) waiting.push_back({key(c.waiting[i]), 1000 + i});
    std::deque<std::pair<uint64_t, uint64_t>> served;
    for (size_t i = 0; i < c.served.size(); ++i) {
      served.emplace_back(key(c.served[i]), 100000 - 1000 * (c.served.size() - 1 - i));
    }
    const size_t next = FairestNext(waiting, served);
    EXPECT_EQ(waiting[next].key, key(c.next));
    if (c.waiting.size() == 2 && c.waiting[0] == c.waiting[1]) {
      EXPECT_EQ(next, 0u);
    }
  }
}

TEST(PendingRequestsTest, TheMostCrowdedPartGivesUpItsNewestOrItsLongestWaiting) {
  const struct {
    const char* name;
    std::vector<std::string> waiting;  // in the order they came
    size_t newest;                     // given up of whole requests
    size_t oldest;                     // of requests that have not arrived
  } cases[] = {
      {"a block of many against one outside it: the block's fuller part",
       {"10.0.0.2", "10.128.0.1", "10.129.0.1", "10.200.0.1"},
       2,
       1},
      {"the fuller half", {"10.128.0.1", "10.200.0.1", "10.0.0.2", "10.130.0.1"}, 3, 0},
      {"two halves as full: the one holding the newest, or the longest waiting", {"10.0.0.2", "10.128.0.1"}, 1, 0},
      {"one address twice: its newer, or its older", {"10.128.0.1", "10.128.0.1", "10.0.0.2"}, 1, 0},
      // The halves below 10.0.0.0/8 part at the top bit of the second
      // byte: the newest of all and the longest waiting of all are not at
      // either half's highest address.
      {"halves as full, each of several addresses: the newest of each half counts",
       {"10.1.0.1", "10.2.0.1", "10.200.0.1", "10.129.0.1", "10.3.0.1", "10.130.0.1"},
       5,
       1},
      {"halves as full, the longest waiting of each half counts",
       {"10.129.0.1", "10.3.0.1", "10.1.0.1", "10.200.0.1", "10.130.0.1", "10.2.0.1"},
       5,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WaitingRequest> waiting;
    for (size_t i = 0; i < c.waiting.size(); ++i) waiting.push_back({Key(c.waiting[i]), 1000 + i});
    EXPECT_EQ(MostCrowded(waiting), c.newest);
    EXPECT_EQ(MostCrowded(waiting, true), c.oldest);
  }
}

// A connected pair: the far end writes what the reader reads.
struct Pair {
  Pair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    far = platform::Socket(platform::UniqueFd(sv[0]));
    near = platform::Socket(platform::UniqueFd(sv[1]));
  }
  void Send(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(far.SendAll(bytes.data(), bytes.size())); }
  platform::Socket far, near;
};

TEST(PendingRequestsTest, ARequestIsReadAsItArrivesAndWhatDoesNotFitIsDropped) {
  Pair p;
  RequestReader reader;
  EXPECT_EQ(reader.ReadAvailable(p.near), State::kReading) << "nothing yet";
  // A probe whose 300-byte payload arrives in pieces.
  std::vector<uint8_t> probe = {0x00, 0x01, 0x01, 0x2C};
  for (int i = 0; i < 300; ++i) probe.push_back(static_cast<uint8_t>(i));
  p.Send({probe.begin(), probe.begin() + 2});
  EXPECT_EQ(reader.ReadAvailable(p.near), State::kReading);
  EXPECT_FALSE(reader.header_read());
  p.Send({probe.begin() + 2, probe.begin() + 150});
  EXPECT_EQ(reader.ReadAvailable(p.near), State::kReading);
  EXPECT_TRUE(reader.header_read());
  // The rest, and the next request's first bytes, which stay unread.
  std::vector<uint8_t> rest(probe.begin() + 150, probe.end());
  rest.insert(rest.end(), {0x00, 0x02});
  p.Send(rest);
  EXPECT_EQ(reader.ReadAvailable(p.near), State::kWhole);
  EXPECT_EQ(reader.type(), ORLO_MSG_PROBE_REQUEST);
  EXPECT_TRUE(std::equal(reader.record().begin(), reader.record().end(), probe.begin()));
  uint8_t left[4];
  auto n = p.near.RecvSome(left, sizeof left);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u) << "bytes after the request are not read";
}

// A header that names no message the port takes (a web page's HTTP
// request to 127.0.0.1, whose first bytes announce 21,536 more) ends the
// read at once: what follows is not waited for, nor read.
TEST(PendingRequestsTest, AHeaderOfNoMessageThePortTakesIsRefusedAtOnce) {
  const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1:6783\r\n\r\n";
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    State state;
  } cases[] = {
      {"an HTTP request", {get.begin(), get.end()}, State::kRefused},
      {"an unknown type, its payload to come", {0x50, 0x4F, 0x00, 0x10}, State::kRefused},
      {"a reply's type", {0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}, State::kRefused},
      {"a probe", {0x00, 0x01, 0x00, 0x00}, State::kWhole},
      {"an authentication, its payload to come", {0x00, 0x02, 0x00, 0xC4}, State::kReading},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.Send(c.bytes);
    RequestReader reader;
    EXPECT_EQ(reader.ReadAvailable(p.near), c.state);
    if (c.state == State::kRefused) {
      p.far.Shutdown();
      uint8_t rest[64];
      auto n = p.near.RecvSome(rest, sizeof rest);
      EXPECT_EQ(n ? *n : 0, c.bytes.size() - ORLOMsgHeader::kSize) << "only the header was read";
    }
  }
}

TEST(PendingRequestsTest, ARequestCutShortFailsAndAnEmptyOneIsWhole) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    State state;
  } cases[] = {
      {"header cut short", {0x00, 0x02, 0x00}, State::kFailed},
      {"payload cut short", {0x00, 0x02, 0x00, 0xC4, 0x01}, State::kFailed},
      {"no payload", {0x00, 0x01, 0x00, 0x00}, State::kWhole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    p.Send(c.bytes);
    p.far.Shutdown();
    RequestReader reader;
    EXPECT_EQ(reader.ReadAvailable(p.near), c.state);
  }
}

PendingRequests::Connection Waiting(const std::string& dotted, uint64_t at_ms, bool own = false) {
  PendingRequests::Connection c;
  in_addr a{};
  ::inet_pton(AF_INET, dotted.c_str(), &a);
  c.peer = PeerKey(a.s_addr);
  c.own = own;
  c.accepted_ms = at_ms;
  return c;
}

// A connection made ready: its request whole (a probe, or `request`), ready
// at `ready_ms`.
PendingRequests::Connection Ready(const std::string& dotted, uint64_t at_ms, uint64_t ready_ms, bool own = false,
                                  const std::vector<uint8_t>& request = {0x00, 0x01, 0x00, 0x00}) {
  Pair p;
  p.Send(request);
  auto c = Waiting(dotted, at_ms, own);
  c.socket = std::move(p.near);
  EXPECT_EQ(c.request.ReadAvailable(c.socket), State::kWhole);
  c.ready_ms = ready_ms;
  return c;
}

// What Next gives at now_ms: the connection's accept time, 0 for none.
uint64_t NextAccepted(PendingRequests& pending, uint64_t now_ms,
                      const std::function<bool(const PendingRequests::Connection&)>& may = nullptr) {
  const auto next = pending.Next(now_ms, may);
  return next == pending.connections().end() ? 0 : next->accepted_ms;
}

TEST(PendingRequestsTest, ThisUsersOwnGoFirstAndOnlyReadyRequestsAreServed) {
  PendingRequests pending;
  pending.Add(Waiting("10.0.0.3", 100));          // its request has not come
  pending.Add(Ready("10.128.0.1", 110, 5000));     // waits its guessing turn
  pending.Add(Ready("10.128.0.2", 120, 120));
  pending.Add(Ready("127.0.0.1", 130, 130, true));
  ASSERT_EQ(NextAccepted(pending, 1000), 130u);
  EXPECT_TRUE(pending.Next(1000)->own);
  pending.Serve(pending.Next(1000), 1000);
  ASSERT_EQ(NextAccepted(pending, 1000), 120u);
  pending.Serve(pending.Next(1000), 1000);
  EXPECT_EQ(NextAccepted(pending, 1000), 0u);
  EXPECT_EQ(NextAccepted(pending, 5000), 110u) << "its turn has come";
  EXPECT_EQ(NextAccepted(pending, 5000, [](const auto&) { return false; }), 0u);
}

// This user's own probes and authentications go before everyone else's.
TEST(PendingRequestsTest, ThisUsersOwnRequestsGoFirst) {
  const auto auth = AuthRequest{}.Encode();
  const struct {
    const char* name;
    std::vector<uint8_t> request;
  } cases[] = {
      {"a probe", {0x00, 0x01, 0x00, 0x00}},
      {"an authentication", {auth.begin(), auth.end()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PendingRequests pending;
    pending.Add(Ready("10.128.0.2", 100, 100));
    pending.Add(Ready("127.0.0.1", 110, 110, true, c.request));
    EXPECT_EQ(NextAccepted(pending, 1000), 110u);
  }
}

// A silent connection from one of a flood's addresses, every 10 ms.
PendingRequests::Connection SilentFrom16(uint64_t at) {
  return Waiting("10.0." + std::to_string(at / 250 % 250) + "." + std::to_string(at % 250 + 1), at);
}

// A flood of silent connections fills the waiting list: the ones given up
// are silent and overdue, the longest waiting first; a request that came
// whole stays, from inside the flood's block or outside it, and so do the
// silent ones that are young (their requests may still come).
TEST(PendingRequestsTest, SilentConnectionsAreGivenUpOnceOverdueTheLongestWaitingFirst) {
  PendingRequests pending;
  uint64_t at = 0;
  const auto flood = [&](int n) {
    for (int i = 0; i < n; ++i, at += 10) {
      auto dropped = pending.Add(SilentFrom16(at));
      if (dropped) {
        ASSERT_FALSE(dropped->whole()) << "a silent one goes";
        ASSERT_LE(dropped->accepted_ms + PendingRequests::kRequestGraceMs, at) << "an overdue one";
      }
    }
  };
  flood(static_cast<int>(PendingRequests::kMaxWaiting) - 2);
  pending.Add(Ready("10.0.100.1", at, 0));  // a viewer inside the flood's /16
  pending.Add(Ready("10.9.0.1", at, 0));    // and one outside it
  flood(1000);
  EXPECT_EQ(pending.connections().size(), PendingRequests::kMaxWaiting);
  int whole = 0;
  for (const auto& c : pending.connections()) whole += c.whole();
  EXPECT_EQ(whole, 2) << "both viewers' requests wait";
  // Young silent ones all round a viewer, one of them from its own address:
  // they go before it.
  PendingRequests young;
  for (size_t i = 0; i + 1 < PendingRequests::kMaxWaiting; ++i) {
    ASSERT_FALSE(young.Add(Waiting("10.0.100." + std::to_string(i % 254 + 1), 1000 + i)));
  }
  ASSERT_FALSE(young.Add(Ready("10.0.100.1", 1300, 0)));
  for (uint64_t at = 1301; at < 1800; ++at) {
    auto dropped = young.Add(Waiting("10.0.100." + std::to_string(at % 254 + 1), at));
    ASSERT_TRUE(dropped);
    ASSERT_FALSE(dropped->whole()) << "at " << at;
  }
}

// A flood of whole requests from a block fills the waiting list while a
// viewer outside it has connected and its request is on its way (a slow
// link): the flood's newest are given up, and the viewer's connection
// stays until its request is overdue. Then it goes first.
TEST(PendingRequestsTest, AConnectionWhoseRequestIsOnItsWayIsWeighedWithTheWholeOnes) {
  PendingRequests pending;
  uint64_t at = 0;
  const auto flood = [&](int n) {
    for (int i = 0; i < n; ++i, at += 2) {
      const std::string from = "10.128." + std::to_string(at / 250 % 250) + "." + std::to_string(at % 250 + 1);
      if (auto dropped = pending.Add(Ready(from, at, at))) {
        ASSERT_NE(PeerAddress(dropped->peer), htonl(0xC0A80105)) << "at " << at;
      }
    }
  };
  flood(static_cast<int>(PendingRequests::kMaxWaiting));
  const uint64_t viewer_at = at;
  EXPECT_TRUE(pending.Add(Waiting("192.168.1.5", viewer_at)));
  flood(static_cast<int>(PendingRequests::kRequestGraceMs / 2) - 1);  // its first second
  ASSERT_EQ(pending.Count(PeerKey(htonl(0xC0A80105))), 1);
  auto dropped = pending.Add(Ready("10.128.99.1", viewer_at + PendingRequests::kRequestGraceMs, 0));
  ASSERT_TRUE(dropped);
  EXPECT_EQ(PeerAddress(dropped->peer), htonl(0xC0A80105)) << "overdue: it goes first";
  // Whole requests only: the newest of the most crowded part goes.
  PendingRequests ready;
  for (size_t i = 0; i < PendingRequests::kMaxWaiting; ++i) {
    ASSERT_FALSE(ready.Add(Ready("10.0.0." + std::to_string(i % 250 + 1), i, 0)));
  }
  dropped = ready.Add(Ready("10.9.0.1", 5000, 0));
  ASSERT_TRUE(dropped);
  EXPECT_NE(dropped->accepted_ms, 5000u) << "the address outside the crowd stays";
}

TEST(PendingRequestsTest, WhenTooManyWaitTheFloodsBlockGivesOneUpNeverThisUsersOwn) {
  PendingRequests pending;
  EXPECT_FALSE(pending.Add(Waiting("10.0.0.2", 1)));
  EXPECT_FALSE(pending.Add(Waiting("127.0.0.1", 2, true)));
  for (size_t i = 0; i + 2 < PendingRequests::kMaxWaiting; ++i) {
    EXPECT_FALSE(pending.Add(Waiting("10.128." + std::to_string(i / 200) + "." + std::to_string(i % 200), 10 + i)));
  }
  // Silent ones all young (500 of them), and then all but the newcomers
  // overdue (200: the flood's overdue ones stay the more).
  for (const auto& [from, count] : {std::pair<uint64_t, uint64_t>{300, 500}, {5000, 200}}) {
    for (uint64_t at = from; at < from + count; ++at) {
      auto dropped = pending.Add(Waiting("10.129.0." + std::to_string(at % 250), at));
      ASSERT_TRUE(dropped);
      ASSERT_FALSE(dropped->own);
      ASSERT_NE(dropped->accepted_ms, 1u) << "the address outside the block stays";
    }
  }
  EXPECT_EQ(pending.connections().size(), PendingRequests::kMaxWaiting);
  EXPECT_EQ(pending.Count(PeerKey(htonl(0x0A000002))), 1);
}

// At an address's cap (two connections that have not authenticated), which
// waiting one goes for a newcomer. One that can never send its request goes
// first, however young: its peer closed it (or it sent a header of no
// message the port takes), so nothing is lost. Otherwise a live one younger
// than 100 ms may still be sending its request, and a silent newcomer does
// not push it out.
TEST(PendingRequestsTest, AtAnAddressCapADeadConnectionGoesFirstHoweverYoung) {
  enum How { kSilent, kClosed, kHttp, kWhole };
  // Connection `at` ms after the first, made `how`.
  struct Made {
    uint64_t at;
    How how;
    const char* from = "10.0.0.5";
  };
  const struct {
    const char* name;
    std::vector<Made> waiting;
    How newcomer;  // accepted at 1000
    int goes;      // index into waiting, -1: the newcomer itself
  } cases[] = {
      {"a young closed one before an old silent one", {{0, kSilent}, {950, kClosed}}, kSilent, 1},
      {"a young closed one beside a whole request", {{0, kWhole}, {950, kClosed}}, kSilent, 1},
      {"a young one that sent a web page's header", {{0, kSilent}, {950, kHttp}}, kSilent, 1},
      {"else the oldest silent one", {{0, kSilent}, {500, kSilent}}, kSilent, 0},
      {"a young live one stays for a silent newcomer", {{0, kWhole}, {950, kSilent}}, kSilent, -1},
      {"a young live one goes for a whole newcomer", {{0, kWhole}, {950, kSilent}}, kWhole, 1},
      {"another address's closed one is not its", {{0, kSilent}, {950, kClosed, "10.0.0.6"}}, kSilent, 0},
  };
  const std::string get = "GET / HTTP/1.1\r\n";
  const auto make = [&get](const Made& m) {
    if (m.how == kWhole) return Ready(m.from, m.at, m.at);
    auto c = Waiting(m.from, m.at);
    Pair p;
    if (m.how == kHttp) p.Send({get.begin(), get.end()});
    if (m.how == kClosed) p.far.Shutdown();
    c.socket = std::move(p.near);
    c.request.ReadAvailable(c.socket);
    return c;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PendingRequests pending;
    for (const Made& m : c.waiting) ASSERT_FALSE(pending.Add(make(m)));
    const auto newcomer = make({1000, c.newcomer});
    const auto goes = pending.MakeWayFor(newcomer);
    if (c.goes < 0) {
      EXPECT_EQ(goes, pending.connections().end());
    } else {
      ASSERT_NE(goes, pending.connections().end());
      EXPECT_EQ(goes->accepted_ms, c.waiting[static_cast<size_t>(c.goes)].at);
    }
  }
}

}  // namespace
}  // namespace cv::deskhost

// The waits after wrong passwords, as a table of times: no test sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "deskhost/server/connection_table.h"
#include "deskhost/server/guess_limiter.h"

namespace cv::deskhost {
namespace {

constexpr uint32_t kGuesser = 0x0A00000A;
constexpr uint32_t kOther = 0x0B00000A;

TEST(GuessLimiterTest, TheWaitDoublesFromOneSecondAfterFiveFailuresUpToAMinute) {
  const struct {
    int failures;
    uint64_t wait_ms;
  } cases[] = {{0, 0},     {4, 0},      {5, 1000},   {6, 2000},   {7, 4000},   {8, 8000},
               {9, 16000}, {10, 32000}, {11, 60000}, {12, 60000}, {40, 60000}, {1000, 60000}};
  for (const auto& c : cases) EXPECT_EQ(GuessLimiter::WaitAfter(c.failures), c.wait_ms) << c.failures;
}

// One guesser asking again as soon as each answer came: when each password
// is compared, and whether that opens a new wait period (one log line).
TEST(GuessLimiterTest, AGuessersPasswordsWaitAndARightPasswordEndsTheWaits) {
  const struct {
    uint64_t request_ms;
    bool right;
    uint64_t compared_ms;
    bool new_wait;
  } steps[] = {
      {0, false, 0, false},           {10, false, 10, false},         {20, false, 20, false},
      {30, false, 30, false},         {40, false, 40, false},  // the fifth failure
      {50, false, 1040, true},        {1040, false, 3040, true},      {3040, false, 7040, true},
      {7040, false, 15040, true},     {15040, false, 31040, true},    {31040, false, 63040, true},
      {63040, false, 123040, true},   {123040, false, 183040, true},  // capped at a minute
      {183040, true, 243040, true},  // the right password also waits its turn, then ends the waits
      {243050, false, 243050, false}, {243060, false, 243060, false},
  };
  GuessLimiter limiter;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.request_ms);
    const auto wait = limiter.Due(kGuesser, s.request_ms);
    EXPECT_EQ(wait.due_ms, s.compared_ms);
    EXPECT_EQ(wait.new_wait, s.new_wait);
    // Not a moment earlier, when it had to wait.
    if (s.compared_ms > s.request_ms) {
      EXPECT_FALSE(limiter.MayCompare(kGuesser, s.compared_ms - 1));
    }
    ASSERT_TRUE(limiter.MayCompare(kGuesser, s.compared_ms));
    limiter.TakeTurn(kGuesser, s.compared_ms);
    if (s.right) {
      limiter.Succeeded(kGuesser);
    } else {
      limiter.Failed(kGuesser, s.compared_ms);
    }
  }
  EXPECT_EQ(limiter.Due(kOther, 243070).due_ms, 243070u) << "other addresses never waited";
}

// Requests that wait for their address's turn and are never compared (their
// peer hung up, they expired or were given up, the server was busy) move the
// turn on by nothing: however many there were, the next password is
// compared when the one wait is over.
TEST(GuessLimiterTest, PasswordsNeverComparedCostTheirAddressNothing) {
  GuessLimiter limiter;
  for (int i = 0; i < GuessLimiter::kFreeFailures; ++i) limiter.Failed(kGuesser, 0);
  for (uint64_t at = 1; at < 1000; ++at) EXPECT_EQ(limiter.Due(kGuesser, at).due_ms, 1000u) << at;
  // One is handed a place and answered "busy" without a comparison.
  ASSERT_TRUE(limiter.MayCompare(kGuesser, 1000));
  limiter.TakeTurn(kGuesser, 1000);
  limiter.NotCompared(kGuesser);
  EXPECT_TRUE(limiter.MayCompare(kGuesser, 1000));
  EXPECT_EQ(limiter.Due(kGuesser, 1000).due_ms, 1000u);
}

// Two passwords of one address at once: while one is being compared the
// other waits, and after a wrong one it waits the whole new wait, so that two
// connections that loop get no more comparisons than one.
TEST(GuessLimiterTest, AnAddressHasOnePasswordComparedAtATimeAWaitApart) {
  GuessLimiter limiter;
  for (int i = 0; i < GuessLimiter::kFreeFailures; ++i) limiter.Failed(kGuesser, 0);
  ASSERT_TRUE(limiter.MayCompare(kGuesser, 1500));
  limiter.TakeTurn(kGuesser, 1500);
  EXPECT_FALSE(limiter.MayCompare(kGuesser, 1500)) << "one is being compared";
  EXPECT_TRUE(limiter.MayCompare(kOther, 1500));
  limiter.Failed(kGuesser, 1500);  // the sixth: a wait of 2 s
  EXPECT_FALSE(limiter.MayCompare(kGuesser, 3499));
  EXPECT_TRUE(limiter.MayCompare(kGuesser, 3500));
  EXPECT_EQ(limiter.Due(kGuesser, 1600).due_ms, 3500u);
}

// An address that has never failed, with two connections that loop: each
// connection asks for its turn while the other's password may be compared.
// The first one it ever has compared holds the turn like any other, so its
// sixth password waits the whole second after the fifth failure.
TEST(GuessLimiterTest, AFreshAddressHasOnePasswordComparedAtATimeFromItsFirst) {
  GuessLimiter limiter;
  ASSERT_TRUE(limiter.MayCompare(kGuesser, 0));
  limiter.TakeTurn(kGuesser, 0);
  EXPECT_FALSE(limiter.MayCompare(kGuesser, 0)) << "its first is being compared";
  EXPECT_FALSE(limiter.Guessed(kGuesser)) << "nothing wrong yet";
  limiter.NotCompared(kGuesser);
  EXPECT_TRUE(limiter.MayCompare(kGuesser, 0));
  EXPECT_FALSE(limiter.Guessed(kGuesser));

  // Two connections that loop, each starting a comparison whenever it may
  // and getting its verdict 1 and 3 ms later: with a turn only from the
  // first failure on, both started at once, and later the slower one's
  // verdict freed the turn while the other's next was compared.
  GuessLimiter looping;
  struct Connection {
    uint64_t takes_ms;
    bool comparing = false;
    uint64_t decide_ms = 0;
  } connections[] = {{1}, {3}};
  std::vector<uint64_t> failed_at;
  int in_flight = 0, most_in_flight = 0;
  for (uint64_t at = 0; at < 5000; ++at) {
    for (Connection& c : connections) {
      if (!c.comparing || at < c.decide_ms) continue;
      looping.Failed(kGuesser, at);
      failed_at.push_back(at);
      c.comparing = false;
      --in_flight;
    }
    for (Connection& c : connections) {
      if (c.comparing || !looping.MayCompare(kGuesser, at)) continue;
      looping.TakeTurn(kGuesser, at);
      c.comparing = true;
      c.decide_ms = at + c.takes_ms;
      most_in_flight = std::max(most_in_flight, ++in_flight);
    }
  }
  EXPECT_EQ(most_in_flight, 1);
  // The five free failures, then one after a second's wait and one after two.
  ASSERT_EQ(failed_at.size(), 7u);
  EXPECT_GE(failed_at[5] - failed_at[4], GuessLimiter::kFirstWaitMs) << "the sixth waited for the fifth's verdict";
  EXPECT_GE(failed_at[6] - failed_at[5], 2 * GuessLimiter::kFirstWaitMs);
}

// A verdict for one of two passwords in flight (a harness, or a thread that
// could not start) leaves the turn taken until the other's.
TEST(GuessLimiterTest, TheTurnIsFreeOnlyOnceEveryPasswordInFlightHasItsVerdict) {
  GuessLimiter limiter;
  limiter.TakeTurn(kGuesser, 0);
  limiter.TakeTurn(kGuesser, 0);
  limiter.Failed(kGuesser, 1);
  EXPECT_FALSE(limiter.MayCompare(kGuesser, 1)) << "the other is still being compared";
  limiter.Succeeded(kGuesser);
  EXPECT_TRUE(limiter.MayCompare(kGuesser, 1));
  EXPECT_FALSE(limiter.Guessed(kGuesser)) << "a right password ends the waits";
}

TEST(GuessLimiterTest, ManyAddressesAreRememberedUpToTheLimit) {
  GuessLimiter limiter;
  for (uint32_t a = 1; a <= GuessLimiter::kMaxAddresses + 10; ++a) {
    for (int i = 0; i < GuessLimiter::kFreeFailures; ++i) limiter.Failed(a, a);
  }
  // The latest are remembered, the first ones (quiet longest) forgotten.
  const uint32_t last = GuessLimiter::kMaxAddresses + 10;
  EXPECT_EQ(limiter.Due(last, last).due_ms, last + GuessLimiter::kFirstWaitMs);
  EXPECT_EQ(limiter.Due(1, 1).due_ms, 1u);
}

// When a comparison asked for at asked_ms may start.
uint64_t StartsAt(GuessLimiter& limiter, uint64_t asked_ms) {
  return std::max(limiter.ComparisonDueMs(asked_ms), asked_ms);
}

// Comparisons of all peers together: thirty within a minute at once, past
// them one every 400 ms, until a minute has passed with fewer. A right
// password (a viewer signing in) frees nothing for the others.
TEST(GuessLimiterTest, PastThirtyAMinuteComparisonsOfAllPeersStart400MsApart) {
  GuessLimiter limiter;
  for (int i = 0; i < GuessLimiter::kGlobalFree; ++i) {
    const uint64_t at = static_cast<uint64_t>(i) * 100;  // the first thirty 100 ms apart from 0
    ASSERT_EQ(StartsAt(limiter, at), at) << i;
    limiter.Comparing(at);
  }
  limiter.Succeeded(PeerKey(0x0A000001));
  const struct {
    uint64_t asked_ms;
    uint64_t starts_ms;
    bool starts;  // one starts then
  } steps[] = {
      {2900, 3300, true},   // 400 ms after the last of the thirty
      {3300, 3700, false},  // asked again, nothing started: still then
      {3500, 3700, true},   //
      {4000, 4100, true},   // asked late: the gap counts from the last one
      {9000, 9000, true},   // long after: at once
      {9100, 9400, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.asked_ms);
    EXPECT_EQ(StartsAt(limiter, s.asked_ms), s.starts_ms);
    if (s.starts) limiter.Comparing(s.starts_ms);
  }
  // A quiet minute: thirty at once again, then the gap.
  for (int i = 0; i < GuessLimiter::kGlobalFree; ++i) {
    ASSERT_EQ(StartsAt(limiter, 70000), 70000u) << i;
    limiter.Comparing(70000);
  }
  EXPECT_EQ(StartsAt(limiter, 70000), 70400u);
  // A steady flood: one every 400 ms, never thirty at once again.
  int started = 0;
  for (uint64_t at = 70400; at < 70400 + GuessLimiter::kGlobalWindowMs; at = StartsAt(limiter, at)) {
    limiter.Comparing(at);
    ++started;
  }
  EXPECT_EQ(started, static_cast<int>(GuessLimiter::kGlobalWindowMs / GuessLimiter::kComparisonGapMs));
}

}  // namespace
}  // namespace cv::deskhost

// The waits after wrong passwords, as a table of times: no test sleeps.
#include <gtest/gtest.h>

#include <algorithm>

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
    EXPECT_EQ(limiter.MayCompare(kGuesser, s.compared_ms - 1), s.compared_ms == s.request_ms);
    ASSERT_TRUE(limiter.MayCompare(kGuesser, s.compared_ms));
    limiter.TakeTurn(kGuesser);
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
  limiter.TakeTurn(kGuesser);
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
  limiter.TakeTurn(kGuesser);
  EXPECT_FALSE(limiter.MayCompare(kGuesser, 1500)) << "one is being compared";
  EXPECT_TRUE(limiter.MayCompare(kOther, 1500));
  limiter.Failed(kGuesser, 1500);  // the sixth: a wait of 2 s
  EXPECT_FALSE(limiter.MayCompare(kGuesser, 3499));
  EXPECT_TRUE(limiter.MayCompare(kGuesser, 3500));
  EXPECT_EQ(limiter.Due(kGuesser, 1600).due_ms, 3500u);
  // Two that loop for a minute from 1.5 s: compared at 1.5, 3.5, 7.5, 15.5
  // and 31.5 s, five besides the free ones, as one connection would be.
  GuessLimiter looping;
  for (int i = 0; i < GuessLimiter::kFreeFailures; ++i) looping.Failed(kGuesser, 0);
  int compared = 0;
  for (uint64_t at = 1500; at < 61500; at += 10) {
    for (int connection = 0; connection < 2; ++connection) {
      if (!looping.MayCompare(kGuesser, at)) continue;
      looping.TakeTurn(kGuesser);
      looping.Failed(kGuesser, at);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 5);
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

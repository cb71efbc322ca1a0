#pragma once
// Slows down password guessing from one address: after kFreeFailures wrong
// passwords in a row, each answer to that address waits, 1 s after the
// fifth and doubling with each further failure up to a minute. A right
// password ends the waits. Times are passed in (platform MonotonicMs), so
// the waits can be checked without waiting.
//
// Addresses are many (a LAN, or all of 127/8 on this machine), so the
// comparisons of all peers together are bounded as well: kGlobalFree of them
// within a minute start at once, and past those one every kComparisonGapMs
// (2.5 a second). The accept loop hands a password to be compared a place
// only when this bound lets it, so the bound holds whatever else connects;
// this user's own loopback connections (netbridge's viewers) are not counted.
// A right password ends the waits of its own peer only: the guesser does not
// have it, and another peer's sign-in gives the guessers nothing.
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace cv::deskhost {

class GuessLimiter {
 public:
  static constexpr int kFreeFailures = 5;
  static constexpr uint64_t kFirstWaitMs = 1000;
  static constexpr uint64_t kLongestWaitMs = 60000;
  // Addresses remembered at most; the longest quiet is forgotten first.
  static constexpr size_t kMaxAddresses = 1024;
  static constexpr int kGlobalFree = 30;
  static constexpr uint64_t kGlobalWindowMs = 60000;
  static constexpr uint64_t kComparisonGapMs = 400;

  struct Turn {
    uint64_t answer_ms = 0;  // when the answer may go out
    bool new_wait = false;   // the first answer of a new wait period
    int failures = 0;        // wrong passwords in a row so far
  };

  // When the answer to a request from `address` that came at now_ms may go
  // out. A wait is reserved: a second request of the same address waits
  // for its own turn after this one.
  Turn AnswerTurn(uint64_t peer, uint64_t now_ms);
  // The password was wrong (decided at now_ms).
  void Failed(uint64_t peer, uint64_t now_ms);
  // The password was right: the peer's failures are forgotten.
  void Succeeded(uint64_t peer);

  // When the next comparison counted against the bound on all peers may
  // start (now_ms or earlier: at once).
  uint64_t ComparisonDueMs(uint64_t now_ms);
  // One starts at now_ms.
  void Comparing(uint64_t now_ms);

  // Whether a wrong password from `peer` is remembered.
  bool Guessed(uint64_t peer);

  // The wait after `failures` wrong passwords in a row.
  static uint64_t WaitAfter(int failures);

 private:
  struct Entry {
    int failures = 0;
    uint64_t not_before_ms = 0;  // no answer before this time
    uint64_t logged_ms = 0;      // the wait period already logged
    uint64_t last_ms = 0;        // last activity, for forgetting
  };
  Entry& Find(uint64_t peer, uint64_t now_ms);

  std::mutex lock_;
  std::unordered_map<uint64_t, Entry> entries_;
  // The times of the last kGlobalFree comparisons counted, oldest first.
  std::deque<uint64_t> recent_;
};

}  // namespace cv::deskhost

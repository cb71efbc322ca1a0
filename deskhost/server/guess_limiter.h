#pragma once
// Slows down password guessing from one address: after kFreeFailures wrong
// passwords in a row, each answer to that address waits, 1 s after the
// fifth and doubling with each further failure up to a minute. A right
// password ends the waits. Times are passed in (platform MonotonicMs), so
// the waits can be checked without waiting.
//
// Addresses are many (a LAN, or all of 127/8 on this machine), so there is
// a bound on all of them together as well: past kGlobalFreeFailures wrong
// passwords within a minute, every wrong answer waits kGlobalWaitMs. A right
// password is still answered at once, and starts the count again (the
// guesser does not have it).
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
  static constexpr int kGlobalFreeFailures = 30;
  static constexpr uint64_t kGlobalWindowMs = 60000;
  static constexpr uint64_t kGlobalWaitMs = 2000;

  struct Turn {
    uint64_t answer_ms = 0;  // when the answer may go out
    bool new_wait = false;   // the first answer of a new wait period
    int failures = 0;        // wrong passwords in a row so far
  };

  // When the answer to a request from `address` that came at now_ms may go
  // out. A wait is reserved: a second request of the same address waits
  // for its own turn after this one.
  Turn AnswerTurn(uint64_t peer, uint64_t now_ms);
  // The password was wrong (decided at now_ms). How long its answer waits
  // for the bound on all addresses together.
  uint64_t Failed(uint64_t peer, uint64_t now_ms);
  // The password was right: the peer's failures and everyone's recent ones
  // are forgotten.
  void Succeeded(uint64_t peer);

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
  // The times of the last kGlobalFreeFailures wrong passwords, oldest first.
  std::deque<uint64_t> recent_;
};

}  // namespace cv::deskhost

#pragma once
// Slows down password guessing from one address: after kFreeFailures wrong
// passwords in a row, a password from that address is compared only once
// its wait is over, 1 s after the fifth failure and doubling with each
// further one up to a minute, and one at a time however many connections it
// has. A request that waits costs its address nothing: only a comparison
// moves the wait on, so a client that gives up and tries again, or a request
// given up unanswered, never pushes the right password further away. A
// right password ends the waits. Times are passed in (platform MonotonicMs),
// so the waits can be checked without waiting.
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

  struct Wait {
    uint64_t due_ms = 0;    // when a password of the peer may next be compared
    bool new_wait = false;  // the first time this wait is asked about
    int failures = 0;       // wrong passwords in a row so far
  };

  // When a password from `peer` may next be compared (now_ms or earlier: at
  // once). Reserves nothing.
  Wait Due(uint64_t peer, uint64_t now_ms);
  // Whether a password of `peer` may be compared at now_ms: its wait is over
  // and no other of its passwords is being compared.
  bool MayCompare(uint64_t peer, uint64_t now_ms);
  // A password of `peer` was handed a place to be compared: none other of
  // the peer's is until its verdict (Failed, Succeeded or NotCompared), from
  // its very first password on.
  void TakeTurn(uint64_t peer, uint64_t now_ms);
  // The password was wrong (decided at now_ms).
  void Failed(uint64_t peer, uint64_t now_ms);
  // The password was right: the peer's failures are forgotten.
  void Succeeded(uint64_t peer);
  // The password handed a place was not compared after all (the server was
  // busy or stopping, a feature was refused): it cost its peer nothing.
  void NotCompared(uint64_t peer);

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
    uint64_t not_before_ms = 0;  // no comparison before this time
    uint64_t logged_ms = 0;      // the wait period already told of
    uint64_t last_ms = 0;        // last activity, for forgetting
    int comparing = 0;           // of its passwords, those with a place
  };
  Entry& Find(uint64_t peer, uint64_t now_ms);
  // A verdict came for one of the peer's passwords with a place.
  static void Verdict(Entry& e) { e.comparing = e.comparing > 0 ? e.comparing - 1 : 0; }

  std::mutex lock_;
  std::unordered_map<uint64_t, Entry> entries_;
  // The times of the last kGlobalFree comparisons counted, oldest first.
  std::deque<uint64_t> recent_;
};

}  // namespace cv::deskhost

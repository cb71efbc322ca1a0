#include "deskhost/server/guess_limiter.h"

#include <algorithm>

namespace cv::deskhost {

uint64_t GuessLimiter::WaitAfter(int failures) {
  if (failures < kFreeFailures) return 0;
  const int doublings = failures - kFreeFailures;
  if (doublings >= 6) return kLongestWaitMs;  // 64 s and more: the cap
  return std::min(kFirstWaitMs << doublings, kLongestWaitMs);
}

GuessLimiter::Entry& GuessLimiter::Find(uint64_t peer, uint64_t now_ms) {
  auto it = entries_.find(peer);
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxAddresses) {
      entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.last_ms < b.second.last_ms;
      }));
    }
    it = entries_.emplace(peer, Entry{}).first;
  }
  it->second.last_ms = now_ms;
  return it->second;
}

GuessLimiter::Wait GuessLimiter::Due(uint64_t peer, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = entries_.find(peer);
  if (it == entries_.end()) return Wait{now_ms, false, 0};
  Entry& e = it->second;
  e.last_ms = now_ms;
  Wait wait{std::max(now_ms, e.not_before_ms), false, e.failures};
  if (wait.due_ms > now_ms) {
    wait.new_wait = e.logged_ms != wait.due_ms;
    e.logged_ms = wait.due_ms;
  }
  return wait;
}

bool GuessLimiter::MayCompare(uint64_t peer, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = entries_.find(peer);
  return it == entries_.end() || (it->second.comparing == 0 && now_ms >= it->second.not_before_ms);
}

void GuessLimiter::TakeTurn(uint64_t peer, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(lock_);
  // A fresh peer gets its entry now: its second password waits for the
  // first's verdict like any other.
  ++Find(peer, now_ms).comparing;
}

void GuessLimiter::Failed(uint64_t peer, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(lock_);
  Entry& e = Find(peer, now_ms);
  ++e.failures;
  Verdict(e);
  e.not_before_ms = std::max(e.not_before_ms, now_ms + WaitAfter(e.failures));
}

void GuessLimiter::NotCompared(uint64_t peer) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = entries_.find(peer);
  if (it == entries_.end()) return;
  Verdict(it->second);
  // A peer that never failed is no one to remember.
  if (it->second.failures == 0 && it->second.comparing == 0) entries_.erase(it);
}

uint64_t GuessLimiter::ComparisonDueMs(uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(lock_);
  if (recent_.size() < static_cast<size_t>(kGlobalFree)) return now_ms;
  // Free again once the oldest of the last kGlobalFree is a minute old;
  // until then one per gap after the last.
  return std::min(recent_.front() + kGlobalWindowMs, recent_.back() + kComparisonGapMs);
}

void GuessLimiter::Comparing(uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(lock_);
  recent_.push_back(now_ms);
  if (recent_.size() > static_cast<size_t>(kGlobalFree)) recent_.pop_front();
}

bool GuessLimiter::Guessed(uint64_t peer) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = entries_.find(peer);
  return it != entries_.end() && it->second.failures > 0;
}

void GuessLimiter::Succeeded(uint64_t peer) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = entries_.find(peer);
  if (it == entries_.end()) return;
  // Its waits end; another of its passwords still being compared keeps the
  // entry until its own verdict.
  Verdict(it->second);
  if (it->second.comparing == 0) {
    entries_.erase(it);
  } else {
    it->second.failures = 0;
    it->second.not_before_ms = 0;
  }
}

}  // namespace cv::deskhost

#include "deskhost/server/pending_requests.h"

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

namespace cv::deskhost {

RequestReader::State RequestReader::ReadAvailable(platform::Socket& s) {
  while (state_ == State::kReading) {
    const size_t header = ORLOMsgHeader::kSize;
    // The rest of a message the port does not take is not waited for.
    if (header_read() && type() != ORLO_MSG_PROBE_REQUEST && type() != ORLO_MSG_AUTH_REQUEST) {
      state_ = State::kRefused;
      break;
    }
    const size_t total = header_read() ? header + (record_[2] << 8 | record_[3]) : header;
    if (got_ >= total) {
      state_ = State::kWhole;
      break;
    }
    // What does not fit the record is read and dropped.
    uint8_t drop[4096];
    uint8_t* into = got_ < record_.size() ? record_.data() + got_ : drop;
    const size_t room = got_ < record_.size() ? record_.size() - got_ : sizeof drop;
    const ssize_t n = ::recv(s.fd(), into, std::min(room, total - got_), MSG_DONTWAIT);
    if (n > 0) {
      got_ += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A closed stream never delivers more.
      state_ = State::kFailed;
    }
  }
  return state_;
}

uint64_t FairKey(uint64_t peer) { return (peer & ~uint64_t{0xFFFFFFFF}) | ntohl(static_cast<uint32_t>(peer)); }

namespace {

// The indices of `waiting` in the order of their keys.
std::vector<size_t> ByKey(const std::vector<WaitingRequest>& waiting) {
  std::vector<size_t> order(waiting.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::tie(waiting[a].key, waiting[a].since_ms) < std::tie(waiting[b].key, waiting[b].since_ms);
  });
  return order;
}

}  // namespace

size_t FairestNext(const std::vector<WaitingRequest>& waiting,
                   const std::deque<std::pair<uint64_t, uint64_t>>& served) {
  std::vector<size_t> order = ByKey(waiting);
  std::vector<std::pair<uint64_t, uint64_t>> lately(served.begin(), served.end());
  std::sort(lately.begin(), lately.end());
  auto lo = order.begin(), hi = order.end();
  auto served_lo = lately.begin(), served_hi = lately.end();
  // The latest serve of a part; none: not lately.
  const auto last = [](auto from, auto to) {
    std::optional<uint64_t> at;
    for (; from != to; ++from) at = std::max(at.value_or(0), from->second);
    return at;
  };
  const auto longest_waiting = [&](auto from, auto to) {
    uint64_t at = UINT64_MAX;
    for (; from != to; ++from) at = std::min(at, waiting[*from].since_ms);
    return at;
  };
  for (int bit = 63; bit >= 0; --bit) {
    const uint64_t mask = uint64_t{1} << bit;
    const auto mid = std::partition_point(lo, hi, [&](size_t i) { return (waiting[i].key & mask) == 0; });
    const auto served_mid = std::partition_point(served_lo, served_hi, [&](const auto& s) { return (s.first & mask) == 0; });
    bool upper;
    if (mid == lo || mid == hi) {
      upper = mid == lo;
    } else {
      const auto lower_at = last(served_lo, served_mid), upper_at = last(served_mid, served_hi);
      if (lower_at != upper_at) {
        upper = !upper_at || (lower_at && *upper_at < *lower_at);
      } else {
        upper = longest_waiting(mid, hi) < longest_waiting(lo, mid);
      }
    }
    if (upper) {
      lo = mid;
      served_lo = served_mid;
    } else {
      hi = mid;
      served_hi = served_mid;
    }
  }
  // One key left, in the order it came.
  return *lo;
}

size_t MostCrowded(const std::vector<WaitingRequest>& waiting, bool oldest) {
  // The longest waiting is the newest of the times turned round.
  std::vector<WaitingRequest> turned = waiting;
  if (oldest) {
    for (auto& w : turned) w.since_ms = UINT64_MAX - w.since_ms;
  }
  std::vector<size_t> order = ByKey(turned);
  const auto newest = [&](auto from, auto to) {
    uint64_t at = 0;
    for (; from != to; ++from) at = std::max(at, turned[*from].since_ms);
    return at;
  };
  auto lo = order.begin(), hi = order.end();
  for (int bit = 63; bit >= 0; --bit) {
    const uint64_t mask = uint64_t{1} << bit;
    const auto mid = std::partition_point(lo, hi, [&](size_t i) { return (turned[i].key & mask) == 0; });
    // The fuller half; of two as full, the one holding the newest.
    bool upper;
    if (mid == lo || mid == hi) {
      upper = mid == lo;
    } else if (hi - mid != mid - lo) {
      upper = hi - mid > mid - lo;
    } else {
      upper = newest(mid, hi) >= newest(lo, mid);
    }
    (upper ? lo : hi) = mid;
  }
  // The newest of that key (ByKey orders one key's by time).
  return *(hi - 1);
}

PendingRequests::PendingRequests() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

std::optional<PendingRequests::Connection> PendingRequests::Add(Connection c) {
  const uint64_t now_ms = c.accepted_ms;
  list_.push_back(std::move(c));
  if (list_.size() <= kMaxWaiting) return std::nullopt;
  // First those whose request is overdue, the longest waiting of them; then
  // any other, the newest, where one whose request has not come counts as
  // newer than every whole one: as crowded, it goes first.
  constexpr uint64_t kNotComeYet = uint64_t{1} << 62;
  for (const bool overdue : {true, false}) {
    std::vector<List::iterator> candidates;
    std::vector<WaitingRequest> waiting;
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (it->own || it->overdue(now_ms) != overdue) continue;
      candidates.push_back(it);
      waiting.push_back({FairKey(it->peer), it->accepted_ms + (overdue || it->whole() ? 0 : kNotComeYet)});
    }
    if (!candidates.empty()) return Remove(candidates[MostCrowded(waiting, overdue)]);
  }
  // Only this user's own wait: the newest of them goes.
  return Remove(std::prev(list_.end()));
}

int PendingRequests::Count(uint64_t peer) const {
  return static_cast<int>(std::count_if(list_.begin(), list_.end(), [peer](const auto& c) { return c.peer == peer; }));
}

PendingRequests::List::iterator PendingRequests::MakeWayFor(const Connection& c) {
  List::iterator ended = list_.end(), silent = list_.end();
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (it->peer != c.peer || it->whole()) continue;
    if (it->request.state() != RequestReader::State::kReading) {
      if (ended == list_.end()) ended = it;
      continue;
    }
    const bool may_go = c.whole() || c.accepted_ms >= it->accepted_ms + kJustConnectedMs;
    if (may_go && silent == list_.end()) silent = it;
  }
  return ended != list_.end() ? ended : silent;
}

PendingRequests::List::iterator PendingRequests::Next(uint64_t now_ms,
                                                      const std::function<bool(const Connection&)>& may) {
  std::vector<List::iterator> ready;
  std::vector<WaitingRequest> waiting;
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (!it->ready(now_ms) || (may && !may(*it))) continue;
    if (it->goes_first()) return it;  // the oldest of this user's own
    ready.push_back(it);
    waiting.push_back({FairKey(it->peer), it->accepted_ms});
  }
  return ready.empty() ? list_.end() : ready[FairestNext(waiting, served_)];
}

PendingRequests::Connection PendingRequests::Serve(List::iterator it, uint64_t now_ms) {
  served_.emplace_back(FairKey(it->peer), now_ms);
  if (served_.size() > kRemembered) served_.pop_front();
  return Remove(it);
}

PendingRequests::Connection PendingRequests::Remove(List::iterator it) {
  Connection c = std::move(*it);
  list_.erase(it);
  return c;
}

void PendingRequests::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void PendingRequests::ClearWake() {
  uint64_t count;
  [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
}

}  // namespace cv::deskhost

#pragma once
// Keeps a flood of one kind of control-port record from rotating the log:
// in each minute the first kFullPerPeer connections of a kind from one
// peer, and kFullPerMinute from all peers together, are logged in full; the
// rest are only counted, per peer, and summarised once the minute is over
// ("N more failed attempts from A in the last minute"). The control port's
// kinds over common's RepeatedRecordLimiter, its peers named by PeerText.
// Times are passed in (platform MonotonicMs), so it can be checked without
// waiting.
#include <cstdint>
#include <string>
#include <vector>

#include "common/repeated_records.h"

namespace cv::deskhost {

class RepeatedRecords {
 public:
  // kDelayed: a request whose answer waits out its peer's guessing delay;
  // kGone: a connection ended (reset) before it was looked at, whose peer
  // cannot be read any more (kNoPeer).
  enum Kind { kProbe, kWrongPassword, kRefused, kOther, kDelayed, kGone, kKinds };
  // The peer of records that name none; no connection comes from 0.0.0.0.
  static constexpr uint64_t kNoPeer = 0;
  static constexpr int kFullPerPeer = RepeatedRecordLimiter::kFullPerPeer;
  static constexpr int kFullPerMinute = RepeatedRecordLimiter::kFullPerMinute;
  static constexpr uint64_t kWindowMs = RepeatedRecordLimiter::kWindowMs;
  // Addresses a minute's summary names one by one; the rest are counted together.
  static constexpr size_t kNamedPeers = RepeatedRecordLimiter::kNamedPeers;

  RepeatedRecords();

  // Whether a connection of `kind` from `peer` (PeerKey) seen at now_ms is
  // logged in full; false: it is counted for the summary.
  bool Admit(Kind kind, uint64_t peer, uint64_t now_ms) { return limiter_.Admit(kind, peer, now_ms); }
  // The summary lines of the minutes over by now_ms (of every minute when
  // `all`), each given once.
  std::vector<std::string> Due(uint64_t now_ms, bool all = false) { return limiter_.Due(now_ms, all); }

 private:
  RepeatedRecordLimiter limiter_;
};

}  // namespace cv::deskhost

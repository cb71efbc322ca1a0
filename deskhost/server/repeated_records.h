#pragma once
// Keeps a flood of one kind of control-port record from rotating the log:
// in each minute the first kFullPerPeer connections of a kind from one
// peer, and kFullPerMinute from all peers together, are logged in full; the
// rest are only counted, per peer, and summarised once the minute is over
// ("N more failed attempts from A in the last minute").
// Times are passed in (platform MonotonicMs), so it can be checked without
// waiting.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cv::deskhost {

class RepeatedRecords {
 public:
  // kDelayed: a request whose answer waits out its peer's guessing delay.
  enum Kind { kProbe, kWrongPassword, kRefused, kOther, kDelayed, kKinds };
  static constexpr int kFullPerPeer = 10;
  static constexpr int kFullPerMinute = 50;
  static constexpr uint64_t kWindowMs = 60000;
  // Addresses a minute's summary names one by one; the rest are counted together.
  static constexpr size_t kNamedPeers = 16;

  // Whether a connection of `kind` from `peer` (PeerKey) seen at now_ms is
  // logged in full; false: it is counted for the summary.
  bool Admit(Kind kind, uint64_t peer, uint64_t now_ms);
  // The summary lines of the minutes over by now_ms (of every minute when
  // `all`), each given once.
  std::vector<std::string> Due(uint64_t now_ms, bool all = false);

 private:
  struct Window {
    uint64_t start_ms = 0;
    int full = 0;
    std::map<uint64_t, int> full_per_peer;
    std::map<uint64_t, int> counted;  // per named peer
    int others = 0;                   // of peers past kNamedPeers
  };
  void Summarise(Kind kind, Window& w, std::vector<std::string>& lines);

  std::mutex lock_;
  Window windows_[kKinds];
};

}  // namespace cv::deskhost

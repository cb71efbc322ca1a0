#pragma once
// Keeps a flood of one kind of record from rotating the log: in each minute
// the first kFullPerPeer records of a kind from one peer, and kFullPerMinute
// from all peers together, are written in full; the rest are only counted,
// per peer, and summarised once the minute is over ("N more refused
// connections from A in the last minute").
// Times are passed in (platform MonotonicMs), so it can be checked without
// waiting. Safe to use from several threads.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cv {

class RepeatedRecordLimiter {
 public:
  static constexpr int kFullPerPeer = 10;
  static constexpr int kFullPerMinute = 50;
  static constexpr uint64_t kWindowMs = 60000;
  // Peers a minute's summary names one by one; the rest are counted together.
  static constexpr size_t kNamedPeers = 16;

  // what[k]: kind k's records as the summaries name them ("refused
  // connections"); peer_text: a peer's key as they name it ("127.0.0.1"),
  // or "" for records that name no peer (the summary then names none).
  RepeatedRecordLimiter(std::vector<std::string> what, std::function<std::string(uint64_t peer)> peer_text);

  // Whether a record of `kind` (an index into `what`) from `peer` seen at
  // now_ms is written in full; false: it is counted for the summary.
  bool Admit(int kind, uint64_t peer, uint64_t now_ms);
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
  void Summarise(int kind, Window& w, std::vector<std::string>& lines);

  const std::vector<std::string> what_;
  const std::function<std::string(uint64_t)> peer_text_;
  std::mutex lock_;
  std::vector<Window> windows_;
};

}  // namespace cv

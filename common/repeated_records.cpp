/*
 * Rate-limits log records per kind and peer over one-minute windows. Admit decides, under the
 * lock, whether a record is written in full or only counted. Due turns the counted minutes into
 * summary lines and resets them.
 */
#include "common/repeated_records.h"

namespace cv {

RepeatedRecordLimiter::RepeatedRecordLimiter(std::vector<std::string> what,
                                             std::function<std::string(uint64_t peer)> peer_text)
    : what_(std::move(what)), peer_text_(std::move(peer_text)), windows_(what_.size()) {}

bool RepeatedRecordLimiter::Admit(int kind, uint64_t peer, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(lock_);
  Window& w = windows_.at(static_cast<size_t>(kind));
  // An untouched window starts its minute at the first record it sees.
  if (w.full == 0 && w.counted.empty() && w.others == 0) w.start_ms = now_ms;
  // A minute that held only full records needs no summary, so Admit resets it itself; one with
  // counts waits for Due.
  if (now_ms - w.start_ms >= kWindowMs && w.counted.empty() && w.others == 0) {
    // A quiet minute is over: a new one begins.
    w = Window{};
    w.start_ms = now_ms;
  }
  // Both caps apply: within one minute, the 11th record from one peer, or the 51st from all peers
  // together, is counted instead of written.
  if (w.full < kFullPerMinute && w.full_per_peer[peer] < kFullPerPeer) {
    ++w.full;
    ++w.full_per_peer[peer];
    return true;
  }
  auto it = w.counted.find(peer);
  if (it != w.counted.end()) {
    ++it->second;
  } else if (w.counted.size() < kNamedPeers) {
    w.counted.emplace(peer, 1);
  } else {
    ++w.others;
  }
  return false;
}

void RepeatedRecordLimiter::Summarise(int kind, Window& w, std::vector<std::string>& lines) {
  const std::string& what = what_[static_cast<size_t>(kind)];
  for (const auto& [peer, n] : w.counted) {
    const std::string from = peer_text_(peer);
    lines.push_back(std::to_string(n) + " more " + what + (from.empty() ? "" : " from " + from) +
                    " in the last minute");
  }
  if (w.others > 0) {
    lines.push_back(std::to_string(w.others) + " more " + what + " from other addresses in the last minute");
  }
  w = Window{};
}

std::vector<std::string> RepeatedRecordLimiter::Due(uint64_t now_ms, bool all) {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::string> lines;
  for (size_t k = 0; k < windows_.size(); ++k) {
    Window& w = windows_[k];
    if (w.counted.empty() && w.others == 0) continue;
    if (all || now_ms - w.start_ms >= kWindowMs) {
      Summarise(static_cast<int>(k), w, lines);
      // The next minute starts now: its first records are written in full.
      w.start_ms = now_ms;
    }
  }
  return lines;
}

}  // namespace cv

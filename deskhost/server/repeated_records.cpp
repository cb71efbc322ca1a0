#include "deskhost/server/repeated_records.h"

#include "deskhost/server/control_manager.h"

namespace cv::deskhost {

namespace {
constexpr const char* kWhat[RepeatedRecords::kKinds] = {"probes", "failed attempts", "refused connections",
                                                        "other requests", "delayed answers"};
}  // namespace

bool RepeatedRecords::Admit(Kind kind, uint64_t peer, uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(lock_);
  Window& w = windows_[kind];
  if (w.full == 0 && w.counted.empty() && w.others == 0) w.start_ms = now_ms;
  if (now_ms - w.start_ms >= kWindowMs && w.counted.empty() && w.others == 0) {
    // A quiet minute is over: a new one begins.
    w = Window{};
    w.start_ms = now_ms;
  }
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

void RepeatedRecords::Summarise(Kind kind, Window& w, std::vector<std::string>& lines) {
  for (const auto& [peer, n] : w.counted) {
    lines.push_back(std::to_string(n) + " more " + kWhat[kind] + " from " + PeerText(peer) + " in the last minute");
  }
  if (w.others > 0) {
    lines.push_back(std::to_string(w.others) + " more " + kWhat[kind] + " from other addresses in the last minute");
  }
  w = Window{};
}

std::vector<std::string> RepeatedRecords::Due(uint64_t now_ms, bool all) {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::string> lines;
  for (int k = 0; k < kKinds; ++k) {
    Window& w = windows_[k];
    if (w.counted.empty() && w.others == 0) continue;
    if (all || now_ms - w.start_ms >= kWindowMs) {
      Summarise(static_cast<Kind>(k), w, lines);
      // The next minute starts now: its first records are written in full.
      w.start_ms = now_ms;
    }
  }
  return lines;
}

}  // namespace cv::deskhost

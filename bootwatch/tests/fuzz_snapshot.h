#pragma once
// For bootwatch's fuzz targets: a snapshot from text laid out as logind's
// runtime files. Parts are separated by "%%" lines: seat0's file first, then
// one file per session, named c1, c2, ... in order.
#include <sstream>
#include <string>
#include <string_view>

#include "bootwatch/sessions.h"

namespace cv::bootwatch::fuzz {

inline SessionSnapshot SnapshotFromText(std::string_view text) {
  SessionSnapshot snapshot;
  std::string seat0_active;
  for (int part = 0; !text.empty() || part == 0; ++part) {
    const size_t cut = text.find("\n%%\n");
    std::istringstream file(std::string(text.substr(0, cut)));
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 4);
    auto records = ParseKeyValues(file);
    if (part == 0) {
      seat0_active = records["ACTIVE"];
    } else if (auto session = SessionFromRecords("c" + std::to_string(part), records)) {
      snapshot.sessions.push_back(std::move(*session));
    }
  }
  SetConsole(snapshot, seat0_active);
  return snapshot;
}

}  // namespace cv::bootwatch::fuzz

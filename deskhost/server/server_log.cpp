#include "deskhost/server/server_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace cv::deskhost {

namespace {

// The records of a holding thread, as their text.
struct Held {
  int level;
  std::string text;
};
thread_local std::vector<Held>* held_records = nullptr;
// A connection writes a few dozen records; a runaway one keeps its first.
constexpr size_t kMaxHeld = 256;

class HoldingLogger : public CLogger {
 public:
  explicit HoldingLogger(const char* tag) : CLogger(tag) {}
  int Init(const char*) override { return 0; }
  int Write(int level, const char* format, va_list args) override {
    if (!held_records || held_records->size() >= kMaxHeld) return 0;
    char text[CLogger::kRecordSize];
    std::vsnprintf(text, sizeof text, format, args);
    held_records->push_back(Held{level, text});
    return 0;
  }
};

LoggerList& ProcessLog() {
  // Never destroyed: worker threads may still log while the process ends.
  static LoggerList* list = new LoggerList();
  return *list;
}

LoggerList& HoldingLog() {
  thread_local LoggerList list;
  if (list.size() == 0) list.AddLogger<HoldingLogger>("");
  return list;
}

void EndHolding(bool write) {
  std::vector<Held>* records = held_records;
  held_records = nullptr;
  if (!records) return;
  if (write) {
    for (const Held& r : *records) LogPrint(&ProcessLog(), r.level, "%s", r.text.c_str());
  }
  delete records;
}

}  // namespace

LoggerList& ServerLog() { return held_records ? HoldingLog() : ProcessLog(); }

void HoldRecords() {
  if (!held_records) held_records = new std::vector<Held>();
}
void ReleaseRecords() { EndHolding(true); }
void DropRecords() { EndHolding(false); }

int LogThreadId() { return static_cast<int>(::gettid()); }

namespace {

// The length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong
// forms, no surrogates, nothing past U+10FFFF); 0 when it is not one.
size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < n || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string PrintableText(const char* text) {
  const std::string in(text ? text : "");
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const size_t n = Utf8SequenceLength(p + i, in.size() - i);
    if (n == 0 || (n == 1 && (p[i] < 0x20 || p[i] == 0x7f))) {
      out += '?';
      ++i;
    } else {
      out.append(in, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace cv::deskhost

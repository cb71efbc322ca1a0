#include "deskhost/server/server_log.h"

#include <unistd.h>

#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace cv::deskhost {

namespace {

// The records of a holding thread, as their text.
struct Held {
  int level;
  std::string text;
};
thread_local std::vector<Held>* held_records = nullptr;
thread_local bool deferring = false;
// A connection writes a few dozen records; a runaway one keeps its first.
constexpr size_t kMaxHeld = 256;

LoggerList& ProcessLog() {
  // Never destroyed: worker threads may still log while the process ends.
  static LoggerList* list = new LoggerList();
  return *list;
}

// The records of deferring threads, written in the order they came by a
// thread of its own.
class DeferredWriter {
 public:
  static DeferredWriter& Get() {
    // Never destroyed, like the log: its thread may still write at exit.
    static DeferredWriter* writer = new DeferredWriter();
    return *writer;
  }

  // False when no writer thread can run: the caller writes it itself.
  bool Push(int level, std::string text) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!started_) {
      try {
        std::thread([this] { Run(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    // Those being written count: they wait as much as the queued ones.
    if (queue_.size() + writing_ >= kMaxDeferred) {
      ++lost_;
    } else {
      queue_.push_back(Held{level, std::move(text)});
      ++pushed_;
    }
    changed_.notify_all();
    return true;
  }

  // Waits until every record pushed so far, by any thread, is written.
  void Flush() {
    std::unique_lock<std::mutex> hold(lock_);
    const uint64_t target = pushed_;
    changed_.wait(hold, [&] { return written_ >= target; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [this] { return !queue_.empty() || lost_ > 0; });
      std::deque<Held> batch;
      batch.swap(queue_);
      writing_ = batch.size();
      const uint64_t lost = std::exchange(lost_, 0);
      hold.unlock();
      for (const Held& r : batch) LogPrint(&ProcessLog(), r.level, "%s", r.text.c_str());
      if (lost > 0) {
        LogPrint(&ProcessLog(), LOG_WARNING,
                 "(%s) (%d) %llu records of the control port were not written: the log was too slow", "ServerLog",
                 LogThreadId(), static_cast<unsigned long long>(lost));
      }
      hold.lock();
      written_ += batch.size();
      writing_ = 0;
      changed_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Held> queue_;
  size_t writing_ = 0;  // records taken from the queue, not yet written
  bool started_ = false;
  uint64_t lost_ = 0;
  uint64_t pushed_ = 0;
  uint64_t written_ = 0;
};

// A record of this thread that is written now: by the writer thread when
// this thread defers its records.
void WriteRecord(int level, std::string text) {
  if (deferring && DeferredWriter::Get().Push(level, std::move(text))) return;
  LogPrint(&ProcessLog(), level, "%s", text.c_str());
}

// The back end of a thread that holds its records: they are kept.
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

// The back end of a thread that defers its records: they go to the writer
// thread.
class DeferringLogger : public CLogger {
 public:
  explicit DeferringLogger(const char* tag) : CLogger(tag) {}
  int Init(const char*) override { return 0; }
  int Write(int level, const char* format, va_list args) override {
    char text[CLogger::kRecordSize];
    std::vsnprintf(text, sizeof text, format, args);
    WriteRecord(level, text);
    return 0;
  }
};

// This thread's list of the one back end T.
template <class T>
LoggerList& ThreadLog() {
  thread_local LoggerList list;
  if (list.size() == 0) list.AddLogger<T>("");
  return list;
}

void EndHolding(bool write) {
  std::vector<Held>* records = held_records;
  held_records = nullptr;
  if (!records) return;
  if (write) {
    for (Held& r : *records) WriteRecord(r.level, std::move(r.text));
  }
  delete records;
}

}  // namespace

LoggerList& ServerLog() {
  if (held_records) return ThreadLog<HoldingLogger>();
  if (deferring) return ThreadLog<DeferringLogger>();
  return ProcessLog();
}

void HoldRecords() {
  if (!held_records) held_records = new std::vector<Held>();
}
void ReleaseRecords() { EndHolding(true); }
void DropRecords() { EndHolding(false); }

void DeferRecords() { deferring = true; }
void EndDeferring() {
  if (!deferring) return;
  deferring = false;
  DeferredWriter::Get().Flush();
}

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

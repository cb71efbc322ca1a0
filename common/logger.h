#pragma once
// The logger library of vidpump, deskhost, audpump and ctrlagent.
//
// A program owns one LoggerList with a short tag and registers back ends in
// it; LogPrint formats one LogRecord per back end:
//   "<level>Mon dd hh:mm:ss tag: message"   (at most 1,022 characters)
// CServerLogger sends each record, followed by LF and NUL, as one message on
// deskhost's log pipe; CFileLogger writes a file of its own; CStdoutLogger
// prints to standard output. A log call allocates nothing: every back end
// formats into its own fixed buffer.
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/message_pipe.h"

namespace cv {

// Levels passed with every record.
constexpr int LOG_ERROR = 0;
constexpr int LOG_INFO = 1;
constexpr int LOG_WARNING = 2;
constexpr int LOG_DEBUG = 3;  // dropped by the server and file back ends unless debug.dvm exists

// Name of deskhost's log pipe.
constexpr const char* kLogPipeName = "ORLOLogPipe";

// Writes the record header "<%d>%s %2d %02d:%02d:%02d %s: " for the given
// local time into buf (always NUL-terminated); returns its length, cut to cap - 1.
size_t FormatLogHeader(char* buf, size_t cap, int level, const std::tm& when, const char* tag);

// Fills record (CLogger::kRecordSize bytes) with one LogRecord stamped with
// the current local time: the header, then the message cut so that the text
// is at most CLogger::kMaxRecordText characters. Returns the text length.
size_t FormatLogRecord(char* record, int level, const char* tag, const char* format, va_list args);

class CLogger {
 public:
  static constexpr size_t kRecordSize = 1024;
  static constexpr size_t kMaxRecordText = 1022;  // leaves room for LF and NUL
  static constexpr size_t kTagLength = 8;

  CLogger();
  explicit CLogger(const char* tag);  // keeps the first 8 characters
  virtual ~CLogger() = default;
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  // 0 on success, -1 on failure.
  virtual int Init(const char* log_path) = 0;
  // Always 0.
  virtual int Write(int level, const char* format, va_list args) = 0;

  const char* tag() const { return tag_; }

 protected:
  // Fills record_ with one LogRecord stamped with the current local time;
  // returns the text length (at most kMaxRecordText).
  size_t FormatRecord(int level, const char* format, va_list args);
  // Sets debug when <directory of log_path>/debug.dvm can be opened.
  static bool ProbeDebugMarker(const char* log_path);

  char record_[kRecordSize] = {};

 private:
  char tag_[kTagLength + 1] = {};
};

// Client of deskhost's log server.
class CServerLogger : public CLogger {
 public:
  // Opens of the pipe before Init gives up (the first one and 11 retries).
  static constexpr int kOpenAttempts = 12;
  static constexpr int kRetrySleepMs = 10;

  CServerLogger() = default;
  explicit CServerLogger(const char* tag) : CLogger(tag) {}

  // Connects to the log pipe and looks for debug.dvm beside log_path (only
  // the directory of the path is used; nothing is written there).
  int Init(const char* log_path) override;
  // Sends one record as one message. Once the server is found gone, every
  // later record is dropped.
  int Write(int level, const char* format, va_list args) override;

  bool connected() const { return connected_; }
  bool debug() const { return debug_; }

 private:
  platform::MessagePipe pipe_;
  std::mutex lock_;
  bool debug_ = false;
  // Read before the lock so that dropped records cost nothing.
  std::atomic<bool> connected_{false};
};

// Writes its own file, truncated at Init; wraps to the start past 1 MiB.
class CFileLogger : public CLogger {
 public:
  static constexpr long kWrapOffset = 1048576;

  CFileLogger() = default;
  explicit CFileLogger(const char* tag) : CLogger(tag) {}

  int Init(const char* log_path) override;
  int Write(int level, const char* format, va_list args) override;

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, FileCloser> stream_;
  std::mutex lock_;
  bool debug_ = false;
};

// Prints every record, of any level, as one line on standard output.
class CStdoutLogger : public CLogger {
 public:
  explicit CStdoutLogger(const char* tag) : CLogger(tag) {}

  int Init(const char*) override { return 0; }
  int Write(int level, const char* format, va_list args) override;

 private:
  // Several threads may log through one CInput's logger: the record buffer
  // is shared, so writes are serialised.
  std::mutex lock_;
};

// A program's back ends, owned, in registration order. Back ends may be
// added while other threads log through the list (a log call sees each one
// whole, from the call after its addition on); none is removed before the
// list goes.
class LoggerList {
 public:
  // Back ends a list holds at most.
  static constexpr size_t kMaxBackends = 8;

  LoggerList() = default;
  LoggerList(const LoggerList&) = delete;
  LoggerList& operator=(const LoggerList&) = delete;

  // Stores the tag (at most 8 characters); called before the first back end.
  void SetTag(const char* tag);
  const char* tag() const { return tag_; }

  // Creates a back end of type T with the list's tag and initialises it with
  // log_path; appends it on 0, else deletes it. Returns Init's result, or -1
  // when the list is full.
  template <class T>
  int AddLogger(const char* log_path) {
    auto logger = std::make_unique<T>(tag_);
    const int r = logger->Init(log_path);
    if (r != 0) return r;
    return Append(std::move(logger)) ? 0 : -1;
  }
  int AddServerLogger(const char* log_path) { return AddLogger<CServerLogger>(log_path); }

  size_t size() const { return count_.load(std::memory_order_acquire); }
  // The back end added i-th (i < size()).
  CLogger* backend(size_t i) const { return backends_[i].get(); }

 private:
  bool Append(std::unique_ptr<CLogger> logger);

  std::mutex add_lock_;  // one addition at a time
  std::array<std::unique_ptr<CLogger>, kMaxBackends> backends_;
  // Back ends published: each is whole before it is counted.
  std::atomic<size_t> count_{0};
  char tag_[CLogger::kTagLength + 1] = {};
};

// Hands the record to every back end of the list; returns 0. A null list or
// one without back ends drops the call.
int LogPrint(LoggerList* list, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Names CV_LOG puts before a record; a class or a function declares its own
// to change them (see CV_LOG).
inline constexpr const char* kLogScope = nullptr;
inline constexpr const char* kLogName = nullptr;

}  // namespace cv

// A record of vidpump, audpump or ctrlagent, led by the function that writes
// it: "(ControlThread) change FPS to 20". The name is the enclosing
// function's own, unless the nearest `kLogName` in scope says otherwise (a
// helper that writes the records of the function it was split from, "main");
// members of a class that declares `kLogScope` get it in front
// ("(CInput::SendInputMessage) ...").
#define CV_LOG(list, level, fmt, ...)                                                                 \
  ::cv::LogPrint((list), (level), "(%s%s%s) " fmt, kLogScope ? kLogScope : "", kLogScope ? "::" : "", \
                 kLogName ? kLogName : __func__ __VA_OPT__(, ) __VA_ARGS__)

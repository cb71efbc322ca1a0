#include "common/logger.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace cv {
namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void CopyTag(char (&dst)[CLogger::kTagLength + 1], const char* tag) {
  std::memset(dst, 0, sizeof dst);
  if (tag) std::strncpy(dst, tag, CLogger::kTagLength);
}

// The peer is gone for good (the pipe-not-connected case); any other send
// error loses only the one record.
bool PipeNotConnected(int err) { return err == EPIPE || err == ECONNRESET || err == ENOTCONN; }

}  // namespace

size_t FormatLogHeader(char* buf, size_t cap, int level, const std::tm& when, const char* tag) {
  const int month = when.tm_mon >= 0 && when.tm_mon < 12 ? when.tm_mon : 0;
  const int n = std::snprintf(buf, cap, "<%d>%s %2d %02d:%02d:%02d %s: ", level, kMonths[month], when.tm_mday,
                              when.tm_hour, when.tm_min, when.tm_sec, tag);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
}

CLogger::CLogger() = default;

CLogger::CLogger(const char* tag) { CopyTag(tag_, tag); }

size_t FormatLogRecord(char* record, int level, const char* tag, const char* format, va_list args) {
  const std::time_t now = std::time(nullptr);
  std::tm when{};
  localtime_r(&now, &when);
  // The text is limited to kMaxRecordText characters plus its NUL.
  constexpr size_t cap = CLogger::kMaxRecordText + 1;
  size_t len = FormatLogHeader(record, cap, level, when, tag);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(record + len, cap - len, format, copy);
  va_end(copy);
  if (n > 0) len += static_cast<size_t>(n) < cap - len ? static_cast<size_t>(n) : cap - len - 1;
  record[len] = '\0';
  return len;
}

size_t CLogger::FormatRecord(int level, const char* format, va_list args) {
  return FormatLogRecord(record_, level, tag_, format, args);
}

bool CLogger::ProbeDebugMarker(const char* log_path) {
  if (!log_path) return false;
  const char* slash = std::strrchr(log_path, '/');
  if (!slash) return false;  // no directory part: no probe
  static constexpr char kMarker[] = "/debug.dvm";
  char path[PATH_MAX];
  const size_t dir_len = static_cast<size_t>(slash - log_path);
  if (dir_len + sizeof kMarker > sizeof path) return false;  // too long: skip the probe
  std::memcpy(path, log_path, dir_len);
  std::memcpy(path + dir_len, kMarker, sizeof kMarker);
  // O_NONBLOCK: a FIFO named debug.dvm must not hang the program.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int CServerLogger::Init(const char* log_path) {
  // 2-3. Open the pipe; retry a missing or refusing server a few times.
  int retries = 0;
  for (;;) {
    auto pipe = platform::MessagePipe::Connect(kLogPipeName);
    if (pipe.ok()) {
      pipe_ = std::move(pipe.value());
      break;
    }
    if (++retries >= kOpenAttempts) return -1;
    std::printf("Could not open pipe. GLE=%d\n", pipe.error());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetrySleepMs));
  }
  // 5. Debug records only with the marker beside the log path.
  debug_ = ProbeDebugMarker(log_path);
  // 6. Records may be sent.
  connected_ = true;
  return 0;
}

int CServerLogger::Write(int level, const char* format, va_list args) {
  // 1. Dropped before any formatting.
  if (!connected_ || (level == LOG_DEBUG && !debug_)) return 0;
  // 2. Format the record under the lock: the buffer is shared.
  std::lock_guard<std::mutex> hold(lock_);
  if (!connected_) return 0;  // another thread found the server gone meanwhile
  const size_t len = FormatRecord(level, format, args);
  record_[len] = '\n';
  record_[len + 1] = '\0';
  // 3. One record, one message.
  const platform::Status sent = pipe_.Send(record_, len + 2);
  // 4. A failed send is reported; a server found gone drops every later record.
  if (!sent.ok()) {
    std::printf("WriteFile to pipe failed. GLE=%d\n", sent.error);
    if (PipeNotConnected(sent.error)) {
      std::printf("LogServer is not existed!\n");
      connected_ = false;
      pipe_.Close();
    }
    std::fflush(stdout);
  }
  return 0;
}

int CFileLogger::Init(const char* log_path) {
  stream_.reset(std::fopen(log_path, "we"));
  if (!stream_) return -1;
  debug_ = ProbeDebugMarker(log_path);
  return 0;
}

int CFileLogger::Write(int level, const char* format, va_list args) {
  // 1. Debug records only with the marker.
  if (level == LOG_DEBUG && !debug_) return 0;
  // 2. Format and write the record under the lock, flushed at once.
  std::lock_guard<std::mutex> hold(lock_);
  if (!stream_) return 0;
  const size_t len = FormatRecord(level, format, args);
  std::fwrite(record_, 1, len, stream_.get());
  std::fputc('\n', stream_.get());
  std::fflush(stream_.get());
  // 3. Past 1 MiB the file is overwritten from its start, not truncated.
  if (std::ftell(stream_.get()) > kWrapOffset) std::fseek(stream_.get(), 0, SEEK_SET);
  return 0;
}

int CStdoutLogger::Write(int level, const char* format, va_list args) {
  std::lock_guard<std::mutex> hold(lock_);
  const size_t len = FormatRecord(level, format, args);
  std::fwrite(record_, 1, len, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

void LoggerList::SetTag(const char* tag) { CopyTag(tag_, tag); }

bool LoggerList::Append(std::unique_ptr<CLogger> logger) {
  std::lock_guard<std::mutex> hold(add_lock_);
  const size_t n = count_.load(std::memory_order_relaxed);
  if (n >= kMaxBackends) return false;
  backends_[n] = std::move(logger);
  count_.store(n + 1, std::memory_order_release);
  return true;
}

int LogPrint(LoggerList* list, int level, const char* format, ...) {
  if (!list) return 0;
  for (size_t i = 0, n = list->size(); i < n; ++i) {
    va_list args;
    va_start(args, format);
    list->backend(i)->Write(level, format, args);
    va_end(args);
  }
  return 0;
}

}  // namespace cv
